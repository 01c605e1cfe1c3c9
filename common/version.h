// Version of the driver package; every deliverable carries it in its version block.
#pragma once

#define ORN6_VERSION_TEXT "2.6.0.11"
#define ORN6_VERSION_NUMBERS 2, 6, 0, 11
#define ORN6_COMPANY_NAME "ORVANE"
#define ORN6_PRODUCT_NAME "N6 Driver"
