/*
 * Passes the linked-in zip's bytes and size to the kit's registry, under the name windows look up.
 */
#include "ui/skin_resource.h"

#include "platform/dui/resource_zip.h"

#include <cstddef>

extern "C" const unsigned char* qs_skin_zip_data();
extern "C" std::size_t qs_skin_zip_size();

void InstallSkinResource() {
    dui::RegisterResource(L"IDR_ZIPRES", L"ZIPRES", qs_skin_zip_data(), qs_skin_zip_size());
}
