// Registry operations of the driver's self-registration: each works on a root key
// and a key path below it, and answers with a small integer code.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>

// Key paths are built in buffers of this many UTF-16 units (with the terminator).
inline constexpr std::size_t kKeyPathUnits = 360;
using KeyPath = std::array<wchar_t, kKeyPathUnits>;

// "parent\child"; false when it does not fit.
bool FormatKeyPath(KeyPath& path, const wchar_t* parent, const wchar_t* child) noexcept;
// "first\second\third"; false when it does not fit.
bool FormatKeyPath(KeyPath& path, const wchar_t* first, const wchar_t* second, const wchar_t* third) noexcept;

// 1 when the key can be opened, 0 when not, -1 for a null path.
int KeyExists(HKEY root, const wchar_t* path);

// Creates `child` under the existing key `parent`: 0 when it exists afterwards, else -1.
int createRegPath(HKEY root, const wchar_t* parent, const wchar_t* child);

// Deletes `child` under `parent` with all its subkeys: 0 when at least one key was
// deleted, else -1. A key left behind (one that could not be opened or deleted)
// shows only by looking again with KeyExists.
int DeleteKeyTree(HKEY root, const wchar_t* parent, const wchar_t* child);

// Stores `text` with its terminating null as REG_SZ; `name` null is the default
// value. The key must exist. 0 or -1.
int WriteStringValue(HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* text);

// Reads a text value into `buffer` (`size` bytes). 0 only when the whole value and
// a terminating null fit; on -1 the buffer holds no partial value.
int ReadStringValue(HKEY root, const wchar_t* path, const wchar_t* name, wchar_t* buffer, DWORD size);
