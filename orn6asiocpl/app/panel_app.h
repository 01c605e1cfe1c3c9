// The control panel program: one dialog per process, one panel per machine.
#pragma once

#include "framework/application.h"
#include "sync/named_objects.h"

class CAsioControlPanelApp : public CApplication {
public:
    // Runs the panel, or brings the running one to the front; always FALSE, so
    // that the program ends when it returns.
    BOOL InitInstance() override;

private:
    // Owned by the first panel from its start until the process ends.
    InitiallyOwnedMutex m_singleInstance;
};
