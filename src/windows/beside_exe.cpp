#include "beside_exe.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The longest path Windows hands a program, in UTF-16 units.
constexpr DWORD max_path_units = 32768;
// Far more than the sheet; anything larger is not a file of ours.
constexpr LONGLONG max_file_bytes = 64LL << 20;

std::vector<uint8_t> held;  // what the last beside_exe_open read

// The exe's folder in full UTF-16, so a player's folder named in any script works.
std::wstring beside_exe_path(const char* name)
{
    std::wstring path(max_path_units, L'\0');
    const DWORD units = GetModuleFileNameW(nullptr, path.data(), max_path_units);
    if (units == 0 || units >= max_path_units)
        return {};
    path.resize(units);
    path.erase(path.find_last_of(L"\\/") + 1);
    const int name_units = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    if (name_units <= 1)
        return {};
    std::wstring wide(size_t(name_units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), name_units);
    wide.pop_back();
    return path + wide;
}

}  // namespace

SDL_RWops* beside_exe_open(const char* name)
{
    held.clear();
    const std::wstring path = beside_exe_path(name);
    if (path.empty())
        return nullptr;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    LARGE_INTEGER size{};
    DWORD got = 0;
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= max_file_bytes;
    if (ok) {
        held.resize(size_t(size.QuadPart));
        ok = ReadFile(file, held.data(), DWORD(held.size()), &got, nullptr) &&
             got == held.size();
    }
    CloseHandle(file);
    if (!ok) {
        held.clear();
        return nullptr;
    }
    return SDL_RWFromConstMem(held.data(), int(held.size()));
}
