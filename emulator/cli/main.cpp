// orn6emuctl.exe: the unit emulator for people.
//   orn6emuctl start [orn6emu arguments]   start the emulator (default unit unless --empty/--config)
//   orn6emuctl stop
//   orn6emuctl list | add ... | remove ID | plug ID | unplug ID | set ID ... |
//              fault ID ... | clear ID | stats ID [reset] | reset
// Every command but start and stop is sent to the emulator as written.
#include "client/emulator_client.h"

#include <cstdio>
#include <string>

namespace {

std::wstring JoinArguments(int argc, wchar_t** argv, int first) {
    std::wstring line;
    for (int i = first; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (!line.empty()) {
            line += L' ';
        }
        // Keep an argument with blanks one word; "key=value with blanks" becomes key="value with blanks".
        const auto equals = argument.find(L'=');
        if (argument.find(L' ') != std::wstring::npos) {
            line += equals == std::wstring::npos ? L"\"" + argument + L"\""
                                                 : argument.substr(0, equals + 1) + L"\"" +
                                                       argument.substr(equals + 1) + L"\"";
        } else {
            line += argument;
        }
    }
    return line;
}

int Print(bool ok, const std::wstring& reply) {
    std::fputws(reply.c_str(), ok ? stdout : stderr);
    return ok ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: orn6emuctl start|stop|list|add|remove|plug|unplug|set|fault|clear|stats|reset ...\n");
        return 2;
    }
    CEmulatorClient client;
    const std::wstring verb = argv[1];
    if (verb == L"start") {
        const bool ok = client.Start(JoinArguments(argc, argv, 2));
        return Print(ok, ok ? L"ok\n" : client.LastReply());
    }
    if (verb == L"stop") {
        const bool ok = client.Stop();
        return Print(ok, ok ? L"ok\n" : client.LastReply());
    }
    const bool ok = client.Run(JoinArguments(argc, argv, 1));
    return Print(ok, client.LastReply());
}
