// The one dark skin: colours, fonts and the drawing primitives every control shares.
// Layout numbers in the code are pixels at 96 DPI; Scale turns them into device pixels
// so the windows stay crisp and in proportion at the system's DPI.
#pragma once

#include <windows.h>

namespace tk::skin {

inline constexpr COLORREF kBackground = RGB(71, 70, 70);
inline constexpr COLORREF kPanel = RGB(62, 61, 61);
inline constexpr COLORREF kStepBar = RGB(52, 51, 51);
inline constexpr COLORREF kText = RGB(240, 240, 240);
inline constexpr COLORREF kTextDim = RGB(165, 165, 165);
inline constexpr COLORREF kTextDisabled = RGB(120, 120, 120);
inline constexpr COLORREF kAccent = RGB(232, 140, 48);
inline constexpr COLORREF kAccentLight = RGB(250, 185, 110);
inline constexpr COLORREF kDone = RGB(96, 178, 110);
inline constexpr COLORREF kBorder = RGB(112, 111, 111);
inline constexpr COLORREF kFieldBackground = RGB(44, 43, 43);
inline constexpr COLORREF kButtonTop = RGB(104, 103, 103);
inline constexpr COLORREF kButtonBottom = RGB(66, 65, 65);
inline constexpr COLORREF kSelection = RGB(92, 76, 60);

// Notice: the large regular face of a one-line notice that is centred. Wine measures its
// bold Tahoma a quarter wider than it draws it, and centres by the measure: bold notice
// text sat a dozen pixels left of centre there.
enum class Font { Normal, Bold, Small, Large, Title, Notice };

// Called once the process knows its DPI (the manifest makes it DPI-aware).
void Initialize();
void Shutdown();

int Dpi();
int Scale(int pixelsAt96);
int Unscale(int devicePixels);
RECT ScaleRect(int left, int top, int width, int height);

HFONT GetFont(Font font);
// A solid brush kept for the life of the skin; the caller must not delete it.
HBRUSH GetBrush(COLORREF colour);

COLORREF Mix(COLORREF a, COLORREF b, double towardsB);

void FillSolid(HDC dc, const RECT& area, COLORREF colour);
void FillVerticalGradient(HDC dc, const RECT& area, COLORREF top, COLORREF bottom);
void FrameRound(HDC dc, const RECT& area, int radius, COLORREF colour, int width = 1);
void FillRound(HDC dc, const RECT& area, int radius, COLORREF colour);
void FillEllipse(HDC dc, const RECT& area, COLORREF fill, COLORREF outline);
void DrawLine(HDC dc, POINT from, POINT to, COLORREF colour, int width);

}  // namespace tk::skin
