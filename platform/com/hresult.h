/*
 * Defines the result type, its tests, the named codes and the conversion from system error
 * numbers. Codes are written as unsigned hex and pass through MakeHResult, which makes those with
 * the top bit set negative, and Succeeded and Failed look at nothing but that sign. System errors
 * stay plain numbers until HResultFromWin32 turns them into results, so the two kinds must not be
 * compared directly.
 */
#pragma once

#include <cstdint>

// Result codes with their standard numeric values. Success is any value that is not negative.
using HRESULT = int32_t;

constexpr HRESULT MakeHResult(uint32_t value) {
    // 0x80004005 does not fit a positive int32_t; the cast keeps its bits and gives a negative
    // number.
    return static_cast<HRESULT>(value);
}

constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}
// The leading :: finds the global functions from inside any namespace, and the argument is
// evaluated once.
#define SUCCEEDED(hr) (::Succeeded(hr))
#define FAILED(hr) (::Failed(hr))

inline constexpr HRESULT S_OK = 0;
// Positive, so Succeeded accepts it; a caller that must tell it from S_OK has to compare the
// value.
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
// Equal to HResultFromWin32(ERROR_ACCESS_DENIED), so either spelling matches in a comparison.
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHResult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeHResult(0x80040151);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9);

// System error codes as results (the FACILITY_WIN32 form).
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
inline constexpr uint32_t ERROR_ARITHMETIC_OVERFLOW = 534;

constexpr HRESULT HResultFromWin32(uint32_t error) {
    // Zero is kept apart because 0x80070000 would read as a failure. Otherwise the low 16 bits are
    // kept: 2 gives 0x80070002.
    return error == 0 ? S_OK : MakeHResult((error & 0xFFFF) | 0x80070000u);
}
#define HRESULT_FROM_WIN32(e) (::HResultFromWin32(e))

// Maps an errno value to the closest system error as a result; unknown values give E_FAIL.
HRESULT HResultFromErrno(int error);
