#pragma once
// Windows' best-fit substitutions for code page 1252: the byte that Windows writes for a
// UTF-16 unit that the code page does not hold (U+0141 "Ł" -> 'L', U+2212 "−" -> '-'), so text
// reaches the database as the installation's other programs write it.
#include <optional>

// The substitute byte for unit, or none when Windows has no best fit for it (then '?').
// Units the code page holds (ASCII, U+00A0-U+00FF, the Windows-1252 specials) are not here.
std::optional<char> bestFit1252(char16_t unit);
