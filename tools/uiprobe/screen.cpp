/*
 * Produces Images by drawing into a screen-compatible bitmap held in a memory DC, then reading
 * that bitmap back as a 32-bit top-down DIB and converting it to RGB. drawAndRead creates and
 * frees every GDI object on each path; the caller's draw callback only paints. CaptureRect copies
 * a screen rectangle; RenderIcon fills a background colour and draws an icon over it.
 */
#include "screen.h"

#include <cstdint>
#include <vector>

namespace uiprobe {
namespace {

// Reads a memory DC's bitmap into image as RGB rows, top row first.
bool readBitmap(HDC memory, HBITMAP bitmap, int width, int height, Image* image) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  // GetDIBits returns the number of scanlines copied; anything short of height counts as failure.
  if (GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bgra.data(), &info, DIB_RGB_COLORS) != height) {
    return false;
  }
  image->width = width;
  image->height = height;
  image->rgb.resize(static_cast<size_t>(width) * height * 3);
  // Each source pixel is four bytes (blue, green, red, unused); the fourth byte is dropped.
  for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
    image->rgb[i * 3] = bgra[i * 4 + 2];
    image->rgb[i * 3 + 1] = bgra[i * 4 + 1];
    image->rgb[i * 3 + 2] = bgra[i * 4];
  }
  return true;
}

// A bitmap compatible with the screen, selected into a memory DC for the
// duration of draw(memory); then read back.
template <class Draw>
bool drawAndRead(int width, int height, Image* image, Draw draw) {
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return false;
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  bool ok = memory != nullptr && bitmap != nullptr;
  if (ok) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    ok = draw(memory, screen);
    // The bitmap is deselected before readBitmap because GetDIBits expects a bitmap that is not
    // selected into a DC.
    SelectObject(memory, old);
  }
  if (ok) ok = readBitmap(memory, bitmap, width, height, image);
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

}  // namespace

bool CaptureRect(const RECT& r, Image* image) {
  // r is in screen coordinates: {100, 50, 400, 250} gives a 300 x 200 image; an empty or inverted
  // r fails in drawAndRead.
  const int width = r.right - r.left, height = r.bottom - r.top;
  return drawAndRead(width, height, image, [&](HDC memory, HDC screen) {
    // CAPTUREBLT also copies layered windows that overlap the area.
    return BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY | CAPTUREBLT) != 0;
  });
}

bool RenderIcon(HICON icon, int width, int height, uint32_t background, Image* image) {
  return drawAndRead(width, height, image, [&](HDC memory, HDC) {
    // Splits 0x00RRGGBB into the RGB macro's order: 0x00FF8000 gives RGB(255, 128, 0).
    HBRUSH brush = CreateSolidBrush(RGB((background >> 16) & 0xff, (background >> 8) & 0xff, background & 0xff));
    if (brush == nullptr) return false;
    RECT all{0, 0, width, height};
    FillRect(memory, &all, brush);
    DeleteObject(brush);
    // DI_NORMAL applies the icon's mask, so the background shows through its transparent pixels.
    return DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL) != 0;
  });
}

}  // namespace uiprobe
