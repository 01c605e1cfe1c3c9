// How the panel tells a listening driver that it changed the settings.
#pragma once

// Sets the driver's change event when an initialised driver listens (its presence
// event exists). Returns true only when the event was set; false when no driver
// listens or the event could not be opened or set.
bool NotifySettingsChanged();
