#pragma once
// The portal's base address and the navigation address the browser opens.
#include <string>

// The portal base address as configured: $KOVIXPC_PORTAL_BASE (UTF-8) when set
// and not empty, otherwise the address compiled in. Not yet space-cleaned.
std::u16string PortalBaseAddress();

// Nine decimal digits drawn from an MT19937 seeded by the system's random source.
std::string MakePortalVerifyNo();

// The cleaned base address + "/Kovix?openerOrigin=&BusinessNo=…&IdentifyNo=…",
// with a new verification number each call. Values are not escaped; a failing
// identifyNo leaves its value empty.
std::u16string BuildPortalAddress();
