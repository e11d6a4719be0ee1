#pragma once

// Text helpers of the window kit: wide and UTF-8 text, and the attribute value forms of layout
// files ("10,20,30,40", "#FF333333", "true").

#include "platform/win/win_types.h"

#include <cstdint>
#include <string>

namespace dui {

std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// Lengths of a layout (sizes, paddings, positions) are kept within this many
// pixels either way: far beyond any screen, and small enough that the layout
// rules can add up thousands of them, scaled, without overflowing int.
constexpr long kMaxLayoutLength = 1L << 16;

// "l,t,r,b"; missing parts stay 0; each part within kMaxLayoutLength.
RECT ParseRect(const std::wstring& value);
// "cx,cy", each within kMaxLayoutLength.
SIZE ParseSize(const std::wstring& value);
// One length (width, height, limits, child padding, border), within kMaxLayoutLength.
int ParseLength(const std::wstring& value);
// "#AARRGGBB" or "#RRGGBB" (opaque); anything else is 0 (transparent).
std::uint32_t ParseColor(const std::wstring& value);
bool ParseBool(const std::wstring& value);
int ParseInt(const std::wstring& value);

// Turns the kit's colour markup ("<c #RRGGBB>...</c>", "<b>", "<i>", "<u>", "<f n>", "<n>") into
// Pango markup; everything else is escaped, so no other markup reaches the renderer.
std::string MarkupToPango(const std::wstring& text);

} // namespace dui
