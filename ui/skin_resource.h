#pragma once

// The windows' layouts, packed into a zip at build time and linked into the program. Installing
// registers them as the resource the windows build from ("IDR_ZIPRES" of type "ZIPRES").
void InstallSkinResource();
