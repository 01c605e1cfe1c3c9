/*
 * Recognises a driver entry by its manufacturer first, then by any one of the listed descriptions.
 */
#include "package_driver.h"

#include <mbstring.h>

const char kPackageManufacturer[] = "ORVANE";
const char* const kPackageDescriptions[] = {"ORVANE N6 Audio Interface", "ORVANE N6", nullptr};

namespace {
bool TextsEqual(const char* left, const char* right) {
    return _mbscmp(reinterpret_cast<const unsigned char*>(left), reinterpret_cast<const unsigned char*>(right)) == 0;
}
} // namespace

bool IsPackageDriver(const SP_DRVINFO_DATA_V2_A& driver) {
    if (!TextsEqual(driver.MfgName, kPackageManufacturer)) {
        return false;
    }
    // The loop has no count and stops at the null entry, which must therefore stay last when
    // descriptions are added.
    for (const char* const* description = kPackageDescriptions; *description != nullptr; ++description) {
        if (TextsEqual(driver.Description, *description)) {
            return true;
        }
    }
    return false;
}
