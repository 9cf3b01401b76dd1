#include "RichView.h"

#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "SystemLibrary.h"

namespace tk {

namespace {

struct StreamSource {
  const std::vector<char>* data;
  std::size_t offset;
};

DWORD CALLBACK ReadChunk(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given) {
  auto* source = reinterpret_cast<StreamSource*>(cookie);
  const std::size_t left = source->data->size() - source->offset;
  const std::size_t count = std::min(left, static_cast<std::size_t>(std::max<LONG>(wanted, 0)));
  if (count > 0) std::memcpy(buffer, source->data->data() + source->offset, count);
  source->offset += count;
  *given = static_cast<LONG>(count);
  return 0;
}

bool IsRichText(const std::vector<char>& document) {
  static constexpr char kSignature[] = "{\\rtf";
  return document.size() >= 5 && std::equal(kSignature, kSignature + 5, document.begin());
}

}  // namespace

UniqueModule& TRichView::Library() {
  static UniqueModule library(LoadSystemLibrary(L"msftedit.dll"));
  return library;
}

TRichView::TRichView(TWindow& parent, int id, const TBounds& bounds, COLORREF background,
                     const std::wstring& fontFace, BYTE charset, int fontPoints) {
  if (!Library()) throw std::runtime_error("the rich-text control is not available");
  CreateControl(parent, MSFTEDIT_CLASS, "",
                ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 0, id, bounds);
  ::SendMessageW(Handle(), EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(background));
  CHARFORMAT2W format{};
  format.cbSize = sizeof(format);
  format.dwMask = CFM_FACE | CFM_CHARSET | CFM_SIZE | CFM_COLOR;
  format.bCharSet = charset;
  format.yHeight = fontPoints * 20;
  format.crTextColor = RGB(0, 0, 0);
  fontFace.copy(format.szFaceName, LF_FACESIZE - 1);
  ::SendMessageW(Handle(), EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  const int margin = skin::Scale(6);
  ::SendMessageW(Handle(), EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(margin, margin));
}

void TRichView::Clear() { ::SetWindowTextW(Handle(), L""); }

void TRichView::LoadFromStream(const std::vector<char>& document) {
  StreamSource source{&document, 0};
  EDITSTREAM stream{};
  stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
  stream.pfnCallback = &ReadChunk;
  ::SendMessageW(Handle(), EM_STREAMIN, IsRichText(document) ? SF_RTF : SF_TEXT, reinterpret_cast<LPARAM>(&stream));
  ::SendMessageW(Handle(), EM_SETSEL, 0, 0);
  ::SendMessageW(Handle(), EM_SCROLLCARET, 0, 0);
}

}  // namespace tk
