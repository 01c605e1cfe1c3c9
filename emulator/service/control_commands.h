// The emulator's command language, shared by the configuration file, the
// command-line client and the client library:
//   ping | list | reset | stop
//   add SETTINGS...            remove ID       plug ID       unplug ID
//   set ID SETTINGS...         fault ID FAULTS...            clear ID
//   stats ID [reset]
// The reply's first line is "ok" or "error: WHY"; data lines follow.
#pragma once

#include <string>

namespace Emu {

class CEmulatorService;

std::wstring ExecuteCommand(CEmulatorService& service, const std::wstring& line, bool& stop);

} // namespace Emu
