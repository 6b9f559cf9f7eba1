// Product catalogue, join check, and the invariants of the product
// definitions. The mapping and join cases walk the definitions; a few rows
// of known products are written out by hand so that a wrong definition
// fails here too.
#include "sr_Products.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using sr_products::Definition;
using sr_tables::RecordClass;

sr_handleDeviceInfo *dev() { return sr_handleDeviceInfo::GetInstance(); }

// Every product, written down by hand: a definition with a wrong id, or one
// added or lost without its row here, fails.
struct Product {
    const char *product;     // nullptr: never announced, never joins
    const char *model, *type;
    const char *operateType;
};
const Product kProducts[] = {
    {"3022", "APAK02", "400100", "3"},     {"3023", "APAK03", "400200", "3"},
    {"3024", "APAK04", "400300", "3"},     {"3069", "400201", "400201", "510"},
    {"3026", "410100", "410100", "1006"},  {"3027", "410200", "410200", "1007"},
    {"3025", "420100", "420100", "11503"}, {"3028", "430100", "430100", "507"},
    {"3051", "440100", "440100", "3497"},  {"3049", "440200", "440200", "3007"},
    {"3057", "440300", "440300", "11002"}, {"3054", "440400", "440400", "3504"},
    {"3055", "440500", "440500", "3004"},  {"3031", "450100", "450100", "15002"},
    {"142", "450101", "450101", "15003"},  {"3032", "450200", "450200", "14002"},
    {"3029", "450300", "450300", "12504"}, {"3030", "450301", "450301", "12503"},
    {"3062", "450400", "450400", "12001"}, {nullptr, "450401", "450401", "-13"},
};

std::size_t announcedProducts()
{
    std::size_t n = 0;
    for (const Product &p : kProducts)
        n += p.product != nullptr ? 1 : 0;
    return n;
}

std::string text(const char *s) { return s != nullptr ? s : "(none)"; }

// ---- Product mapping ---------------------------------------------------------

TEST(ProductMapping, EveryAnnouncedProductMapsToItsCloudPair)
{
    std::size_t announced = 0;
    for (const Definition &def : sr_products::definitions()) {
        if (def.productId == nullptr)
            continue;
        ++announced;
        LogCapture log;
        Json::Value v = dev()->Pico_Zu_Wang(def.productId);
        ASSERT_TRUE(v.isObject());
        EXPECT_EQ(2u, v.size()) << def.productId;
        EXPECT_EQ(def.modelId, v["dev_model_id"].asString()) << def.productId;
        EXPECT_EQ(def.devType, v["dev_type"].asString()) << def.productId;
        EXPECT_TRUE(log.records().empty()) << log.dump();
    }
    EXPECT_EQ(announcedProducts(), announced);
}

TEST(ProductMapping, KnownProductsMapAsWrittenDown)
{
    for (const Product &c : kProducts) {
        if (c.product == nullptr)
            continue;
        Json::Value v = dev()->Pico_Zu_Wang(c.product);
        EXPECT_EQ(c.model, v["dev_model_id"].asString()) << c.product;
        EXPECT_EQ(c.type, v["dev_type"].asString()) << c.product;
        EXPECT_TRUE(dev()->isValidJoinDeviceType(c.operateType, c.product, "m")) << c.product;
    }
}

TEST(ProductMapping, TheDefinitionsAreTheProductsWrittenDown)
{
    typedef std::vector<std::string> Row;
    std::set<Row> written, defined;
    for (const Product &p : kProducts)
        written.insert({text(p.product), text(p.model), text(p.type), text(p.operateType)});
    for (const Definition &def : sr_products::definitions())
        defined.insert({text(def.productId), text(def.modelId), text(def.devType), text(def.operateType)});
    EXPECT_EQ(written, defined);
    EXPECT_EQ(std::size(kProducts), sr_products::definitions().size());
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

TEST(JoinCheck, EachProductJoinsWithItsOwnOperateTypeOnly)
{
    // Every pair of joining products: the operate type of one accepts the
    // other's id only when they share it (the gang switches all join as "3").
    for (const Definition &a : sr_products::definitions()) {
        if (!a.joins())
            continue;
        for (const Definition &b : sr_products::definitions()) {
            if (!b.joins())
                continue;
            const bool same = std::string(a.operateType) == b.operateType;
            LogCapture log;
            EXPECT_EQ(same, dev()->isValidJoinDeviceType(a.operateType, b.productId, "00:11:22"))
                << a.operateType << "/" << b.productId;
            // A known operate type is never warned about, whatever the product.
            ASSERT_EQ(1u, log.records().size()) << log.dump();
            EXPECT_EQ(std::string("DEBUG   isValidJoinDeviceType srDevOperateId:") + a.operateType +
                          ", srDevProductId:" + b.productId + ", mac:00:11:22    \n",
                      log.lines()[0]);
        }
    }
}

TEST(JoinCheck, KnownPairsAsWrittenDown)
{
    struct Case { const char *op, *product; bool ok; } cases[] = {
        {"3", "3022", true}, {"3", "3024", true}, {"3", "3069", false}, {"510", "3069", true},
        {"510", "3022", false}, {"1006", "3027", false}, {"3504", "3054", true}, {"15003", "142", true},
        {"12503", "3029", false}, {"12001", "3062", true},
        {"3", "当前未接入设备", false}, {"15003", "0142", false}, {"3", "", false},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(c.ok, dev()->isValidJoinDeviceType(c.op, c.product, "00:11:22")) << c.op << "/" << c.product;
        ASSERT_EQ(1u, log.records().size()) << log.dump();
    }
}

TEST(JoinCheck, UnknownOperateTypeIsRefusedWithTheWarning)
{
    // "3054" is the SOS button's product id, not its operate type. The
    // operate types that build channels but belong to no joining product
    // come from the tables ("1", "1001", "11502", "-13").
    std::set<std::string> joining;
    for (const Definition &def : sr_products::definitions())
        if (def.joins())
            joining.insert(def.operateType);
    std::vector<std::string> ops = {"3054", "", "03"};
    for (const sr_tables::ChannelFamily *family : sr_tables::channelFamilyTable())
        for (const char *op : family->operateTypes)
            if (op != nullptr && !joining.count(op))
                ops.push_back(op);
    EXPECT_EQ(7u, ops.size());
    for (const std::string &op : ops) {
        LogCapture log;
        EXPECT_FALSE(dev()->isValidJoinDeviceType(op, "3054", "m"));
        ASSERT_EQ(2u, log.records().size()) << log.dump();
        EXPECT_EQ("WARNING invalid join device type,srDevOperateId:" + op + ",srDevProductId:3054,.\n",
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

// ---- Gang ids -----------------------------------------------------------------

TEST(CloudIds, MultiGangSwitchesAreOneCloudDevicePerGang)
{
    struct Case { const char *model; std::vector<std::string> ids; } cases[] = {
        {"APAK02", {"SN"}},
        {"APAK03", {"SN01", "SN02"}},
        {"APAK04", {"SN01", "SN02", "SN03"}},
        {"400201", {"SN"}},   // the modular two-gang switch is one cloud device
        {"450400", {"SN"}},
        {"unknown", {"SN"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.ids, sr_products::cloudIds(c.model, "SN")) << c.model;
    for (const Definition &def : sr_products::definitions())
        EXPECT_EQ(static_cast<std::size_t>(def.gangs), sr_products::cloudIds(def.modelId, "SN").size()) << def.modelId;
}

TEST(CloudIds, AirConditioningRulesNameTheirDefinitions)
{
    EXPECT_STREQ("450400", sr_products::centralAcGateway().modelId);
    EXPECT_STREQ("12001", sr_products::centralAcGateway().operateType);
    EXPECT_STREQ("450401", sr_products::centralAcIndoorUnit().modelId);
    EXPECT_STREQ("450401", sr_products::centralAcIndoorUnit().devType);
    EXPECT_STREQ("-13", sr_products::centralAcIndoorUnit().operateType);
    EXPECT_FALSE(sr_products::centralAcIndoorUnit().joins());
}

// ---- Definition invariants -------------------------------------------------------

TEST(Definitions, IdsAndModelsAreUnique)
{
    std::set<std::string> ids, models;
    for (const Definition &def : sr_products::definitions()) {
        ASSERT_NE(nullptr, def.modelId);
        ASSERT_NE(nullptr, def.devType);
        ASSERT_NE(nullptr, def.operateType) << def.modelId;
        EXPECT_TRUE(models.insert(def.modelId).second) << def.modelId;
        if (def.productId != nullptr) {
            EXPECT_TRUE(ids.insert(def.productId).second) << def.productId;
        }
        EXPECT_EQ(&def, sr_products::byModel(def.modelId));
        if (def.joins()) {
            EXPECT_EQ(&def, sr_products::byProductId(def.productId));
        }
    }
    EXPECT_EQ(std::size(kProducts), models.size());
    EXPECT_EQ(announcedProducts(), ids.size());
}

TEST(Definitions, JoinOperateTypesPairWithTheirProducts)
{
    // Only the gang switches share an operate type; every other one pairs
    // with exactly one product.
    std::map<std::string, std::set<std::string>> pairs;
    for (const Definition &def : sr_products::definitions())
        if (def.joins())
            pairs[def.operateType].insert(def.productId);
    for (const auto &p : pairs) {
        if (p.first == "3")
            EXPECT_EQ((std::set<std::string>{"3022", "3023", "3024"}), p.second);
        else
            EXPECT_EQ(1u, p.second.size()) << p.first;
    }
    std::set<std::string> joiningTypes;
    for (const Product &p : kProducts)
        if (p.product != nullptr)
            joiningTypes.insert(p.operateType);
    EXPECT_EQ(joiningTypes.size(), pairs.size());
}

TEST(Definitions, OperateTypesAreUniqueAndEachFamilyBuildsItsClass)
{
    std::set<std::string> seen;
    for (const sr_tables::ChannelFamily *family : sr_tables::channelFamilyTable()) {
        ASSERT_NE(nullptr, family->build);
        ASSERT_NE(nullptr, family->operateTypes[0]);
        for (const char *op : family->operateTypes) {
            if (op == nullptr)
                continue;
            EXPECT_TRUE(seen.insert(op).second) << op;
            EXPECT_EQ(family, sr_tables::findChannelFamily(op)) << op;
        }
        // Every builder has a state for a channel the hub reports without one.
        const Json::Value status =
            family->record == RecordClass::CentralAcindoor ? Json::Value("") : Json::Value();
        LogCapture log;
        sr_handleDeviceInfo::ChannelPtr r = family->build(status);
        ASSERT_TRUE(r) << family->operateTypes[0];
        EXPECT_TRUE(sr_tables::holds(*r, family->record)) << family->operateTypes[0];
    }
    EXPECT_EQ(21u, seen.size());
}

TEST(Definitions, EveryPieceAgreesWithTheProductsRecordClass)
{
    for (const Definition &def : sr_products::definitions()) {
        SCOPED_TRACE(def.modelId);
        ASSERT_NE(nullptr, def.channel);
        // The hub's channels of the product are built by its family.
        EXPECT_EQ(def.channel, sr_tables::findChannelFamily(def.operateType));
        EXPECT_GE(def.gangs, 1);
        ASSERT_NE(nullptr, def.placement.name);
        ASSERT_NE(nullptr, def.placement.icon);
        ASSERT_NE(nullptr, def.placement.opcode);
        ASSERT_NE(nullptr, def.placement.logLabel);
        // Rows that place channel "1" only log its room first and remember it.
        const bool one = def.placement.scope == sr_tables::PlacementScope::ChannelOne;
        EXPECT_EQ(one, def.placement.roomLogLabel != nullptr);
        EXPECT_EQ(one, def.placement.remembersRoom);
        EXPECT_NE(nullptr, def.report);
        if (def.status != nullptr) {
            EXPECT_EQ(def.record(), def.status->record) << def.status->name;
        }
    }
    // Only the air-conditioning products report outside the rows.
    EXPECT_EQ(nullptr, sr_products::centralAcGateway().status);
    EXPECT_EQ(nullptr, sr_products::centralAcIndoorUnit().status);
}

TEST(Definitions, KnownProductsUseThePiecesWrittenDown)
{
    struct Case {
        const char *model;
        RecordClass record;
        const sr_status::Translation *status;
        const char *placementName;
    } cases[] = {
        {"APAK04", RecordClass::Switch, &sr_status::kSwitch, "灯控"},
        {"440100", RecordClass::Sensor, &sr_status::kSensor, "门窗传感器"},
        {"440400", RecordClass::Sensor, &sr_status::kSosButton, "SOS按钮"},
        {"450101", RecordClass::ConditionerPanel, &sr_status::kFanCoil, "大金中央空调线控器"},
        {"450401", RecordClass::CentralAcindoor, nullptr, "中央空调内机"},
    };
    for (const Case &c : cases) {
        const Definition *def = sr_products::byModel(c.model);
        ASSERT_NE(nullptr, def) << c.model;
        EXPECT_EQ(c.record, def->record()) << c.model;
        EXPECT_EQ(c.status, def->status) << c.model;
        EXPECT_STREQ(c.placementName, def->placement.name) << c.model;
    }
}
}
