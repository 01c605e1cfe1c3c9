// The process entry point: hands the program to its application object.
#include "framework/application.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/) {
    CApplication* const application = CApplication::Current();
    return application != nullptr ? application->Run(instance) : 1;
}
