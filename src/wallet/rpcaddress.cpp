#include <wallet/rpcwallet.h>

RPCHelpMan addmultisigaddress()
{
    return RPCHelpMan{"addmultisigaddress", "", {
            {"nrequired", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"keys", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"label", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"address_type", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan getaddressesbylabel()
{
    return RPCHelpMan{"getaddressesbylabel", "", {
            {"label", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan getaddressinfo()
{
    return RPCHelpMan{"getaddressinfo", "", {
            {"address", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan getnewaddress()
{
    return RPCHelpMan{"getnewaddress", "", {
            {"label", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"address_type", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan getrawchangeaddress()
{
    return RPCHelpMan{"getrawchangeaddress", "", {
            {"address_type", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan getreceivedbyaddress()
{
    return RPCHelpMan{"getreceivedbyaddress", "", {
            {"address", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"minconf", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan getreceivedbylabel()
{
    return RPCHelpMan{"getreceivedbylabel", "", {
            {"label", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"minconf", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan listaddressgroupings()
{
    return RPCHelpMan{"listaddressgroupings", "", {

        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan listlabels()
{
    return RPCHelpMan{"listlabels", "", {
            {"purpose", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan listreceivedbyaddress()
{
    return RPCHelpMan{"listreceivedbyaddress", "", {
            {"minconf", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"include_empty", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"include_watchonly", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"address_filter", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan listreceivedbylabel()
{
    return RPCHelpMan{"listreceivedbylabel", "", {
            {"minconf", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"include_empty", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"include_watchonly", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan setlabel()
{
    return RPCHelpMan{"setlabel", "", {
            {"address", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"label", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan signmessage()
{
    return RPCHelpMan{"signmessage", "", {
            {"address", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"message", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}
