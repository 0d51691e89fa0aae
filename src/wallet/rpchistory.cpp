#include <wallet/rpcwallet.h>

RPCHelpMan getbalance()
{
    return RPCHelpMan{"getbalance", "", {
            {"dummy", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"minconf", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"include_watchonly", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"avoid_reuse", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan getbalances()
{
    return RPCHelpMan{"getbalances", "", {

        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan gettransaction()
{
    return RPCHelpMan{"gettransaction", "", {
            {"txid", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"include_watchonly", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"verbose", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan getunconfirmedbalance()
{
    return RPCHelpMan{"getunconfirmedbalance", "", {

        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan getwalletinfo()
{
    return RPCHelpMan{"getwalletinfo", "", {

        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan listsinceblock()
{
    return RPCHelpMan{"listsinceblock", "", {
            {"blockhash", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"target_confirmations", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"include_watchonly", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"include_removed", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan listtransactions()
{
    return RPCHelpMan{"listtransactions", "", {
            {"label|dummy", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"count", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"skip", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"include_watchonly", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan listwallettransactions()
{
    return RPCHelpMan{"listwallettransactions", "", {
            {"txid", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan rescanblockchain()
{
    return RPCHelpMan{"rescanblockchain", "", {
            {"start_height", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"stop_height", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}
