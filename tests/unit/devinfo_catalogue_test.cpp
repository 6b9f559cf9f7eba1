// Product catalogue, join check, and the invariants that tie the device
// tables together.
#include "sr_DeviceTables.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using sr_tables::Family;

sr_handleDeviceInfo *dev() { return sr_handleDeviceInfo::GetInstance(); }

// ---- Product mapping ---------------------------------------------------------

TEST(ProductMapping, EveryHubProductMapsToItsCloudPair)
{
    struct Case { const char *product, *model, *type; } cases[] = {
        {"3022", "APAK02", "400100"}, {"3023", "APAK03", "400200"}, {"3024", "APAK04", "400300"},
        {"3069", "400201", "400201"}, {"3026", "410100", "410100"}, {"3027", "410200", "410200"},
        {"3025", "420100", "420100"}, {"3028", "430100", "430100"}, {"3051", "440100", "440100"},
        {"3049", "440200", "440200"}, {"3057", "440300", "440300"}, {"3054", "440400", "440400"},
        {"3055", "440500", "440500"}, {"3031", "450100", "450100"}, {"142", "450101", "450101"},
        {"3032", "450200", "450200"}, {"3029", "450300", "450300"}, {"3030", "450301", "450301"},
        {"3062", "450400", "450400"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        Json::Value v = dev()->Pico_Zu_Wang(c.product);
        ASSERT_TRUE(v.isObject());
        EXPECT_EQ(2u, v.size()) << c.product;
        EXPECT_EQ(c.model, v["dev_model_id"].asString()) << c.product;
        EXPECT_EQ(c.type, v["dev_type"].asString()) << c.product;
        EXPECT_TRUE(log.records().empty()) << log.dump();
    }
}

TEST(ProductMapping, UnknownIdsGiveMinusOneAndOneWarning)
{
    // Ids are compared exactly: no trimming, no leading-zero folding. The
    // indoor unit has no hub product id and must not be reachable by "".
    for (const char *id : {"", "03022", " 3022", "3022 ", "0142", "9999", "450401", "-1"}) {
        LogCapture log;
        Json::Value v = dev()->Pico_Zu_Wang(id);
        EXPECT_EQ("-1", v["dev_model_id"].asString()) << id;
        EXPECT_EQ("-1", v["dev_type"].asString()) << id;
        ASSERT_EQ(1u, log.records().size()) << id;
        EXPECT_EQ(std::string("WARNING unknown dev_type Productid:") + id + " \n", log.lines()[0]);
    }
}

// ---- Join check -----------------------------------------------------------------

TEST(JoinCheck, OperateTypeAndProductMustBelongTogether)
{
    struct Case { const char *op, *product; bool ok; } cases[] = {
        {"3", "3022", true}, {"3", "3023", true}, {"3", "3024", true},
        {"3", "3069", false}, {"510", "3069", true}, {"510", "3022", false},
        {"1006", "3026", true}, {"1007", "3027", true}, {"1006", "3027", false},
        {"11503", "3025", true}, {"3004", "3055", true}, {"3504", "3054", true},
        {"11002", "3057", true}, {"3007", "3049", true}, {"3497", "3051", true},
        {"12504", "3029", true}, {"12503", "3030", true}, {"12503", "3029", false},
        {"14002", "3032", true}, {"507", "3028", true}, {"15002", "3031", true},
        {"15003", "142", true}, {"12001", "3062", true},
        {"3", "当前未接入设备", false}, {"15003", "0142", false}, {"3", "", false},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(c.ok, dev()->isValidJoinDeviceType(c.op, c.product, "00:11:22")) << c.op << "/" << c.product;
        // A known operate type is never warned about, whatever the product.
        ASSERT_EQ(1u, log.records().size()) << log.dump();
        EXPECT_EQ(std::string("DEBUG   isValidJoinDeviceType srDevOperateId:") + c.op + ", srDevProductId:" +
                      c.product + ", mac:00:11:22    \n",
                  log.lines()[0]);
    }
}

TEST(JoinCheck, UnknownOperateTypeIsRefusedWithTheWarning)
{
    // "3054" is the SOS button's product id, not its operate type; "1", "1001",
    // "11502" and "-13" build channels but never join.
    for (const char *op : {"3054", "1", "1001", "11502", "-13", "", "03"}) {
        LogCapture log;
        EXPECT_FALSE(dev()->isValidJoinDeviceType(op, "3054", "m"));
        ASSERT_EQ(2u, log.records().size()) << log.dump();
        EXPECT_EQ(std::string("WARNING invalid join device type,srDevOperateId:") + op + ",srDevProductId:3054,.\n",
                  log.lines()[1]);
    }
}

TEST(JoinCheck, MacNeverChangesTheOutcome)
{
    LogCapture log;
    for (const char *mac : {"", "00:11:22:33:44:55", "当前未接入设备", "%s%s%s"}) {
        EXPECT_TRUE(dev()->isValidJoinDeviceType("510", "3069", mac));
        EXPECT_FALSE(dev()->isValidJoinDeviceType("510", "3022", mac));
        EXPECT_FALSE(dev()->isValidJoinDeviceType("999", "3069", mac));
    }
}

// ---- Table invariants ---------------------------------------------------------

TEST(DeviceTables, ProductIdsAndModelsAreUnique)
{
    std::set<std::string> ids, models;
    for (const sr_tables::ProductRow &row : sr_tables::productTable()) {
        ASSERT_NE(nullptr, row.modelId);
        ASSERT_NE(nullptr, row.devType);
        EXPECT_TRUE(models.insert(row.modelId).second) << row.modelId;
        if (row.productId != nullptr) {
            EXPECT_TRUE(ids.insert(row.productId).second) << row.productId;
        }
        // A product that joins is announced by the hub, and the other way round.
        EXPECT_EQ(row.productId == nullptr, row.joinOperateType == nullptr) << row.modelId;
    }
    EXPECT_EQ(20u, models.size());
    EXPECT_EQ(19u, ids.size());
}

TEST(DeviceTables, JoinOperateTypesPairWithTheirProducts)
{
    // Only the gang switches share an operate type; every other one pairs
    // with exactly one product.
    std::map<std::string, std::set<std::string>> pairs;
    for (const sr_tables::ProductRow &row : sr_tables::productTable())
        if (row.joinOperateType != nullptr)
            pairs[row.joinOperateType].insert(row.productId);
    for (const auto &p : pairs) {
        if (p.first == "3")
            EXPECT_EQ((std::set<std::string>{"3022", "3023", "3024"}), p.second);
        else
            EXPECT_EQ(1u, p.second.size()) << p.first;
    }
    EXPECT_EQ(17u, pairs.size());
}

TEST(DeviceTables, OperateTypesAreUniqueAndEachFamilyBuildsItsClass)
{
    std::set<std::string> seen;
    for (const sr_tables::ChannelFamilyRow &row : sr_tables::channelFamilyTable()) {
        EXPECT_TRUE(seen.insert(row.operateType).second) << row.operateType;
        ASSERT_NE(nullptr, row.build) << row.operateType;
        // Every builder has a state for a channel the hub reports without one.
        const Json::Value status = row.family == Family::CentralAcindoor ? Json::Value("") : Json::Value();
        LogCapture log;
        sr_handleDeviceInfo::ChannelPtr r = row.build(status);
        ASSERT_TRUE(r) << row.operateType;
        EXPECT_TRUE(sr_tables::isOfFamily(*r, row.family)) << row.operateType;
    }
}

TEST(DeviceTables, EveryProductHasMatchingFamilyPlacementAndReport)
{
    for (const sr_tables::ProductRow &row : sr_tables::productTable()) {
        if (row.joinOperateType != nullptr) {
            const sr_tables::ChannelFamilyRow *family = sr_tables::findChannelFamily(row.joinOperateType);
            ASSERT_NE(nullptr, family) << row.modelId;
            EXPECT_EQ(row.family, family->family) << row.modelId;
        } else {
            // Indoor units are built from the inventory's own operate type.
            const sr_tables::ChannelFamilyRow *family = sr_tables::findChannelFamily("-13");
            ASSERT_NE(nullptr, family);
            EXPECT_EQ(row.family, family->family) << row.modelId;
        }
        EXPECT_NE(nullptr, sr_tables::findPlacement(row.modelId)) << row.modelId;
        const sr_tables::ReportRow *report = sr_tables::findReport(row.modelId);
        ASSERT_NE(nullptr, report) << row.modelId;
        EXPECT_EQ(row.family, report->family) << row.modelId;
    }
}

TEST(DeviceTables, PlacementAndReportRowsNameOnlyCatalogueModelsOnce)
{
    std::set<std::string> catalogue;
    for (const sr_tables::ProductRow &row : sr_tables::productTable())
        catalogue.insert(row.modelId);
    std::multiset<std::string> placed, reported;
    for (const sr_tables::PlacementRow &row : sr_tables::placementTable()) {
        for (const char *m : row.models)
            if (m != nullptr)
                placed.insert(m);
        ASSERT_NE(nullptr, row.logLabel);
        // Rows that place channel "1" only log its room first and remember it.
        EXPECT_EQ(row.scope == sr_tables::PlacementScope::ChannelOne, row.roomLogLabel != nullptr) << row.name;
        EXPECT_EQ(row.scope == sr_tables::PlacementScope::ChannelOne, row.remembersRoom) << row.name;
    }
    for (const sr_tables::ReportRow &row : sr_tables::reportTable())
        for (const char *m : row.models)
            if (m != nullptr)
                reported.insert(m);
    for (const std::string &m : placed) {
        EXPECT_EQ(1u, placed.count(m)) << m;
        EXPECT_EQ(1u, catalogue.count(m)) << m;
    }
    for (const std::string &m : reported) {
        EXPECT_EQ(1u, reported.count(m)) << m;
        EXPECT_EQ(1u, catalogue.count(m)) << m;
    }
}
}
