#include "Skin.h"

#include <array>
#include <map>
#include <string>

#include "Handles.h"
#include "SystemLibrary.h"

namespace tk::skin {

namespace {

// GradientFill of msimg32, which the loader does not protect: it comes from the system
// folder at run time. Every NT system has it; without it the gradient is drawn by lines.
using GradientFillFn = BOOL(WINAPI*)(HDC, PTRIVERTEX, ULONG, PVOID, ULONG, ULONG);

GradientFillFn SystemGradientFill() {
  static const UniqueModule library = LoadSystemLibrary(L"msimg32.dll");
  static const auto gradientFill = Procedure<GradientFillFn>(library.get(), "GradientFill");
  return gradientFill;
}

struct State {
  int dpi = 96;
  std::array<UniqueFont, 6> fonts;
  std::map<COLORREF, UniqueBrush> brushes;
};

State& Skin() {
  static State state;
  return state;
}

UniqueFont MakeFont(const LOGFONTW& base, int points, LONG weight) {
  LOGFONTW lf = base;
  lf.lfHeight = -::MulDiv(points, Skin().dpi, 72);
  lf.lfWidth = 0;
  lf.lfWeight = weight;
  lf.lfQuality = CLEARTYPE_QUALITY;
  return UniqueFont(::CreateFontIndirectW(&lf));
}

}  // namespace

void Initialize() {
  State& s = Skin();
  {
    WindowDc screen(nullptr);
    s.dpi = ::GetDeviceCaps(screen.get(), LOGPIXELSY);
  }
  if (s.dpi <= 0) s.dpi = 96;

  // The system's message font carries the right script coverage (Tahoma, Segoe UI, or
  // whatever the user's Windows uses for Cyrillic).
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  LOGFONTW base{};
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    base = metrics.lfMessageFont;
  } else {
    base.lfCharSet = DEFAULT_CHARSET;
    ::lstrcpynW(base.lfFaceName, L"Tahoma", LF_FACESIZE);
  }
  s.fonts[static_cast<std::size_t>(Font::Normal)] = MakeFont(base, 9, FW_NORMAL);
  s.fonts[static_cast<std::size_t>(Font::Bold)] = MakeFont(base, 9, FW_BOLD);
  s.fonts[static_cast<std::size_t>(Font::Small)] = MakeFont(base, 8, FW_NORMAL);
  s.fonts[static_cast<std::size_t>(Font::Large)] = MakeFont(base, 11, FW_BOLD);
  s.fonts[static_cast<std::size_t>(Font::Title)] = MakeFont(base, 12, FW_BOLD);
  s.fonts[static_cast<std::size_t>(Font::Notice)] = MakeFont(base, 12, FW_NORMAL);
}

void Shutdown() {
  State& s = Skin();
  for (UniqueFont& font : s.fonts) font.reset();
  s.brushes.clear();
}

int Dpi() { return Skin().dpi; }

int Scale(int pixelsAt96) { return ::MulDiv(pixelsAt96, Skin().dpi, 96); }

int Unscale(int devicePixels) { return ::MulDiv(devicePixels, 96, Skin().dpi); }

RECT ScaleRect(int left, int top, int width, int height) {
  const int l = Scale(left);
  const int t = Scale(top);
  return RECT{l, t, l + Scale(width), t + Scale(height)};
}

HFONT GetFont(Font font) { return Skin().fonts[static_cast<std::size_t>(font)].get(); }

HBRUSH GetBrush(COLORREF colour) {
  auto& brushes = Skin().brushes;
  auto found = brushes.find(colour);
  if (found == brushes.end()) found = brushes.emplace(colour, UniqueBrush(::CreateSolidBrush(colour))).first;
  return found->second.get();
}

COLORREF Mix(COLORREF a, COLORREF b, double towardsB) {
  auto channel = [towardsB](int x, int y) { return static_cast<BYTE>(x + (y - x) * towardsB + 0.5); };
  return RGB(channel(GetRValue(a), GetRValue(b)), channel(GetGValue(a), GetGValue(b)),
             channel(GetBValue(a), GetBValue(b)));
}

void FillSolid(HDC dc, const RECT& area, COLORREF colour) { ::FillRect(dc, &area, GetBrush(colour)); }

void FillVerticalGradient(HDC dc, const RECT& area, COLORREF top, COLORREF bottom) {
  auto vertex = [](LONG x, LONG y, COLORREF c) {
    TRIVERTEX v{};
    v.x = x;
    v.y = y;
    v.Red = static_cast<COLOR16>(GetRValue(c) << 8);
    v.Green = static_cast<COLOR16>(GetGValue(c) << 8);
    v.Blue = static_cast<COLOR16>(GetBValue(c) << 8);
    return v;
  };
  std::array<TRIVERTEX, 2> vertices = {vertex(area.left, area.top, top), vertex(area.right, area.bottom, bottom)};
  GRADIENT_RECT rect{0, 1};
  if (const GradientFillFn gradientFill = SystemGradientFill()) {
    gradientFill(dc, vertices.data(), 2, &rect, 1, GRADIENT_FILL_RECT_V);
    return;
  }
  // Line by line, each in its own colour.
  const LONG height = area.bottom - area.top;
  for (LONG y = 0; y < height; ++y) {
    const UniqueBrush line(::CreateSolidBrush(Mix(top, bottom, static_cast<double>(y) / static_cast<double>(height))));
    const RECT row{area.left, area.top + y, area.right, area.top + y + 1};
    ::FillRect(dc, &row, line.get());
  }
}

void FrameRound(HDC dc, const RECT& area, int radius, COLORREF colour, int width) {
  UniquePen pen(::CreatePen(PS_SOLID, width, colour));
  SelectScope usePen(dc, pen.get());
  SelectScope noFill(dc, ::GetStockObject(NULL_BRUSH));
  ::RoundRect(dc, area.left, area.top, area.right, area.bottom, radius, radius);
}

void FillRound(HDC dc, const RECT& area, int radius, COLORREF colour) {
  UniquePen pen(::CreatePen(PS_SOLID, 1, colour));
  SelectScope usePen(dc, pen.get());
  SelectScope fill(dc, GetBrush(colour));
  ::RoundRect(dc, area.left, area.top, area.right, area.bottom, radius, radius);
}

void FillEllipse(HDC dc, const RECT& area, COLORREF fill, COLORREF outline) {
  UniquePen pen(::CreatePen(PS_SOLID, Scale(2), outline));
  SelectScope usePen(dc, pen.get());
  SelectScope brush(dc, GetBrush(fill));
  ::Ellipse(dc, area.left, area.top, area.right, area.bottom);
}

void DrawLine(HDC dc, POINT from, POINT to, COLORREF colour, int width) {
  LOGBRUSH lb{BS_SOLID, colour, 0};
  UniquePen pen(::ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND,
                               static_cast<DWORD>(width), &lb, 0, nullptr));
  SelectScope usePen(dc, pen.get());
  ::MoveToEx(dc, from.x, from.y, nullptr);
  ::LineTo(dc, to.x, to.y);
}

}  // namespace tk::skin
