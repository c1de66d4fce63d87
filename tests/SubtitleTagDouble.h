#pragma once
// A stand-in for the host's formatting-tag converter: Init answers what the
// test sets, and every call is recorded. ConvertLine appends the raw span as
// one element; CloseTag adds nothing.
#include <string>
#include <vector>

namespace tagdouble
{

/// What Init answers. false by default: the decoder builds plain elements.
extern bool g_ready;
/// "Init", "Convert <span>" (or "Convert lang!" when lang is not null),
/// "Close", "Destroy", in call order.
extern std::vector<std::string> g_calls;

} // namespace tagdouble
