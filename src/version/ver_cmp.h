// Order of public versions. A version is read at fixed character positions
// into two comparison keys: its Type (product line and customisation) and its
// Value (kind, version number, patch, L number, customisation number).
#pragma once

#include <cstddef>

constexpr unsigned UPDATE_VERSION_VALUE_SIZE = 10; // 9 characters and the terminator
constexpr unsigned UPDATE_VERSION_TYPE_SIZE = 6;   // 5 characters and the terminator

// Fills the keys from the version text; 1 when the text follows the version
// grammar, 0 when not (the keys are then of no use). *piCustom is set to 1 for
// a customisation suffix after the version number or the patch; the caller
// sets it to 0 beforehand.
int UPDATE_ParseVersion(const char* pszVersion, char* pszValue, char* pszType, int* piCustom);

// 1 when the image version is newer than the board version; 0 when equal or
// either is invalid; -1 when older, of another product line or customisation,
// or when either text is missing.
int UPDATE_CompareVersion(const char* pszImage, const char* pszBoard);

// Two characters of a version text from position ulPos, compared byte-wise
// with the two of pszTwo as strncmp does. Positions beyond the end of the
// text read as the zero byte, so a short text compares as less.
int UPDATE_ComparePair(const char* pszText, size_t ulPos, const char* pszTwo);
