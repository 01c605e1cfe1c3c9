// Paths the test registration passes on the command line, as Windows paths.
#pragma once

#include <string>

// The built co-installer DLL (first argument).
std::wstring CoInstallerDllPath();
// The package's INF (second argument).
std::wstring PackageInfPath();
