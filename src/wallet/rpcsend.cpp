#include <wallet/rpcwallet.h>

RPCHelpMan abandontransaction()
{
    return RPCHelpMan{"abandontransaction", "", {
            {"txid", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan bumpfee()
{
    return RPCHelpMan{"bumpfee", "", {
            {"txid", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"options", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan fundrawtransaction()
{
    return RPCHelpMan{"fundrawtransaction", "", {
            {"hexstring", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"options", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"iswitness", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan listlockunspent()
{
    return RPCHelpMan{"listlockunspent", "", {

        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan listunspent()
{
    return RPCHelpMan{"listunspent", "", {
            {"minconf", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"maxconf", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"addresses", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"include_unsafe", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"query_options", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan lockunspent()
{
    return RPCHelpMan{"lockunspent", "", {
            {"unlock", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"transactions", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan psbtbumpfee()
{
    return RPCHelpMan{"psbtbumpfee", "", {
            {"txid", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"options", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan send()
{
    return RPCHelpMan{"send", "", {
            {"outputs", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"conf_target", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"estimate_mode", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"fee_rate", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"options", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan sendmany()
{
    return RPCHelpMan{"sendmany", "", {
            {"dummy", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"amounts", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"minconf", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"comment", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"subtractfeefrom", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"replaceable", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"conf_target", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"estimate_mode", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"fee_rate", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"verbose", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan sendtoaddress()
{
    return RPCHelpMan{"sendtoaddress", "", {
            {"address", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"amount", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"comment", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"comment_to", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"subtractfeefromamount", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"replaceable", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"conf_target", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"estimate_mode", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"avoid_reuse", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"fee_rate", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"verbose", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan settxfee()
{
    return RPCHelpMan{"settxfee", "", {
            {"amount", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan signrawtransactionwithwallet()
{
    return RPCHelpMan{"signrawtransactionwithwallet", "", {
            {"hexstring", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"prevtxs", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"sighashtype", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan walletcreatefundedpsbt()
{
    return RPCHelpMan{"walletcreatefundedpsbt", "", {
            {"inputs", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"outputs", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"locktime", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"options", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"bip32derivs", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}

RPCHelpMan walletprocesspsbt()
{
    return RPCHelpMan{"walletprocesspsbt", "", {
            {"psbt", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"sign", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"sighashtype", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""},
            {"bip32derivs", RPCArg::Type::STR, RPCArg::Presence::OPTIONAL, ""}
        }, RPCResult{RPCResult::Type::NONE, "", ""}, std::string(), AnswerWithHelp};
}
