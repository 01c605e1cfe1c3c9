// The classes this server creates: the ASIO driver only.
#include "com/class_factory.h"
#include "driver/kyx_asio_driver.h"

const ClassTemplate g_classTemplates[] = {
    {&CLSID_Orn6AsioDriver, &CreateDriverInstance},
};
const int g_classTemplateCount = sizeof g_classTemplates / sizeof g_classTemplates[0];
