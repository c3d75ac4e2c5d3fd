#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/win/gdi.h"

// The program's resources, compiled into it. The program hands its table over once at start-up
// (before the first LoadBitmap, LoadIcon or PlaySound); lookups by kind and id follow.
//
// Bitmaps and icons are stored as BMP files (8, 24 or 32 bits a pixel; an icon is a 32-bit
// picture whose fourth byte is its alpha), sounds as RIFF/WAVE files.

enum class ResourceType { Bitmap, Icon, Wave, Dialog };

struct ResourceEntry {
    ResourceType type;
    int id;
    const uint8_t* data;
    size_t size;
};

void SetProgramResources(std::span<const ResourceEntry> table);
// Empty when the table holds no such resource.
std::span<const uint8_t> FindProgramResource(ResourceType type, int id);
// The program's own icon, as the desktop takes it: the icon resource with the lowest id; 0 when
// there is none. Windows without an icon of their own (dialogs, message boxes) show it.
int ProgramIconId();

// Decoders, nullptr (or false) on malformed data. The caller owns the object returned.
HBITMAP DecodeBitmapResource(std::span<const uint8_t> bmp);
HICON DecodeIconResource(std::span<const uint8_t> bmp);

struct WavePcm {
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::span<const uint8_t> samples; // points into the resource
};
bool ParseWave(std::span<const uint8_t> riff, WavePcm* out);
