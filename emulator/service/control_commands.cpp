/*
 * Runs one line of text as a command against the service and returns the reply to send back.
 * ExecuteCommand takes the verb off the line and handles what concerns the whole service; for the
 * rest it takes off a unit id and passes the remaining words to UnitCommand. Stopping is only
 * reported to the caller through a flag, not carried out here.
 */
#include "service/control_commands.h"

#include "service/command_line.h"
#include "service/emulator_service.h"

#include <vector>

namespace Emu {

namespace {

const std::wstring kOk = L"ok\n";

std::wstring Error(const std::wstring& why) { return L"error: " + why + L"\n"; }

std::wstring Add(CEmulatorService& service, const std::vector<std::wstring>& settings) {
    CUnitConfig config;
    std::wstring error;
    if (!ApplyUnitSettings(config, settings, error)) {
        return Error(error);
    }
    const std::shared_ptr<CEmulatedUnit> unit = service.AddUnit(config, error);
    return unit ? kOk + unit->Describe() + L"\n" : Error(error);
}

std::wstring List(const CEmulatorService& service) {
    std::wstring reply = kOk;
    for (const auto& unit : service.Units()) {
        reply += unit->Describe() + L"\n";
    }
    return reply;
}

std::wstring UnitCommand(CEmulatorService& service, const std::wstring& verb, const std::wstring& id,
                         const std::vector<std::wstring>& rest) {
    // These verbs go to the service by id, and its result tells whether the unit was found; the
    // verbs further down work on the unit itself.
    if (verb == L"remove") {
        return service.RemoveUnit(id) ? kOk : Error(L"no unit " + id);
    }
    if (verb == L"plug" || verb == L"unplug") {
        return service.SetPlugged(id, verb == L"plug") ? kOk : Error(L"no unit " + id);
    }
    auto unit = service.FindById(id);
    if (!unit) {
        return Error(L"no unit " + id);
    }
    std::wstring error;
    if (verb == L"set") {
        return unit->ApplySettings(rest, error) ? kOk : Error(error);
    }
    if (verb == L"fault") {
        return unit->ApplyFaults(rest, error) ? kOk : Error(error);
    }
    if (verb == L"clear") {
        unit->ClearFaults();
        return kOk;
    }
    if (verb == L"stats") {
        // Taken before the reset, so the reply to "stats ID reset" still carries the figures being
        // cleared.
        const std::wstring report = unit->Statistics();
        if (!rest.empty() && rest[0] == L"reset") {
            unit->ResetStatistics();
        }
        return kOk + report;
    }
    return Error(L"unknown command " + verb);
}

} // namespace

std::wstring ExecuteCommand(CEmulatorService& service, const std::wstring& line, bool& stop) {
    // Written on each call, so a value left from an earlier command cannot stop the service.
    stop = false;
    std::vector<std::wstring> words = SplitWords(line);
    if (words.empty()) {
        return Error(L"empty command");
    }
    const std::wstring verb = words[0];
    words.erase(words.begin());
    if (verb == L"ping") {
        return kOk;
    }
    if (verb == L"list") {
        return List(service);
    }
    if (verb == L"reset") {
        service.RemoveAllUnits();
        return kOk;
    }
    if (verb == L"stop") {
        stop = true;
        return kOk;
    }
    if (verb == L"add") {
        return Add(service, words);
    }
    // Verbs are not checked before this point, so an unknown one without arguments also gets this
    // reply. With "stats A reset", the id becomes A and UnitCommand receives the one word reset.
    if (words.empty()) {
        return Error(verb + L" needs a unit id");
    }
    const std::wstring id = words[0];
    words.erase(words.begin());
    return UnitCommand(service, verb, id, words);
}

} // namespace Emu
