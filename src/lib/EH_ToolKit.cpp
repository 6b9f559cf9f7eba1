// Data helpers of EH_ToolKit: text, numbers, hub-message builders.
#include "EH_ToolKit.h"
#include "EH_Json.h"
#include "LSC_Logger.h"

#include <sstream>

void EH_ToolKit::Split(const std::string &src, const std::string &separator, std::vector<std::string> &dest)
{
    if (src.empty())
        return;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type pos = src.find_first_of(separator, start);
        if (pos == std::string::npos) {
            dest.push_back(src.substr(start));
            return;
        }
        dest.push_back(src.substr(start, pos - start));
        start = src.find_first_not_of(separator, pos);
        if (start == std::string::npos) {
            dest.push_back(std::string());
            return;
        }
    }
}

std::string EH_ToolKit::Trim(const std::string &s)
{
    static const char kSpace[] = " \a\b\f\n\r\t\v";
    std::string::size_type b = s.find_first_not_of(kSpace);
    if (b == std::string::npos)
        return std::string();
    std::string::size_type e = s.find_last_not_of(kSpace);
    return s.substr(b, e - b + 1);
}

int EH_ToolKit::StringToInt(const std::string &input)
{
    std::istringstream is(input);
    int v = 0;
    if (!(is >> v) || is.peek() != std::char_traits<char>::eof()) {
        EH_ERROR("Convert string to int error. string is%s.\n", input.c_str());
        return -1;
    }
    return v;
}

std::string EH_ToolKit::IntToString(int input)
{
    return std::to_string(input);
}

std::string EH_ToolKit::UIntToString(unsigned int input)
{
    return std::to_string(input);
}

std::string EH_ToolKit::UInt64ToString(uint64_t input)
{
    return std::to_string(input);
}

std::string EH_ToolKit::DoubleToString(double input)
{
    std::ostringstream os;
    os << input;
    return os.str();
}

std::string EH_ToolKit::JsonToString(const Json::Value &json)
{
    return Trim(EH::toCompact(json));
}

namespace {
Json::Value argFromText(const std::string &arg)
{
    Json::Value v;
    if (EH::parseJson(arg, v))
        return v;
    return Json::Value(arg);
}

Json::Value envelope(const std::string &opcode, const Json::Value &arg, const std::string &requester,
                     const std::string &nodeid)
{
    Json::Value msg(Json::objectValue);
    msg["nodeid"] = nodeid;
    msg["opcode"] = opcode;
    msg["arg"] = arg;
    msg["requester"] = requester;
    return msg;
}
}

std::string EH_ToolKit::CreateReqJsonMsg(const std::string &opcode, const std::string &arg,
                                         const std::string &requester, const std::string &nodeid)
{
    return JsonToString(envelope(opcode, argFromText(arg), requester, nodeid));
}

std::string EH_ToolKit::CreateReqJsonMsgWithReqId(const std::string &opcode, const std::string &arg,
                                                  const std::string &requester, const std::string &nodeid,
                                                  const std::string &reqId)
{
    return CreateReqJsonMsgWithArgJson(opcode, argFromText(arg), requester, nodeid, reqId);
}

std::string EH_ToolKit::CreateReqJsonMsgWithArgJson(const std::string &opcode, const Json::Value &argObj,
                                                    const std::string &requester, const std::string &nodeid,
                                                    const std::string &reqId)
{
    Json::Value msg = envelope(opcode, argObj, requester, nodeid);
    if (!reqId.empty())
        msg["reqId"] = reqId;
    return Trim(EH::toStyled(msg));
}

std::string EH_ToolKit::CreateRespJsonMsg(const std::string &opcode, const std::string &arg, int status,
                                          const std::string &nodeid)
{
    Json::Value msg(Json::objectValue);
    msg["nodeid"] = nodeid;
    msg["opcode"] = opcode;
    msg["arg"] = argFromText(arg);
    msg["status"] = status == -1 ? "failed" : "success";
    return Trim(EH::toStyled(msg));
}
