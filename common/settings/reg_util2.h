// The driver's settings object: the settings store together with the driver's
// three settings-change events. The driver's own writes send no change notice.
// Destruction closes the events first, then ends the store.
#pragma once

#include "settings/cmn_reg_util.h"
#include "sync/syncobj.h"

class CRegUtil2 : public CmnRegUtil, public SYNCOBJ_ASIO {};
