// Page addresses and lines that may carry one, made fit to print, log or show: every credential
// value is written as "***". Shared by kv2view and kv2bridge, so that both hide the same keys.
#pragma once
#include <string>
#include <string_view>

// Returns text with the value of every Pwd, Auth (Authorization...), Cookie and token key
// replaced by "***": "Acc=admin&Pwd=hunter2" becomes "Acc=admin&Pwd=***". A key is found
// anywhere in the text, in any letter case, as the control finds it; its name runs on over
// letters, digits and '_' ("Cookie2", "Authorization"), is followed by '=' or by ':' and no blank, and its value
// runs to the next '&', '#' or line end. An empty value stays empty. Any thread; can't
// fail.
std::string RedactCredentials(std::string_view text);

// True for the scripting members whose value is a credential (cookies, password,
// Authorization, with their get_/put_ names), in any letter case.
bool IsCredentialMember(std::string_view member);
