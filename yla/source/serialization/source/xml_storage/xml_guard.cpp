#include "xml_guard.h"

#include <cstring>
#include <vector>

#include <tinyxml.h>

namespace yla {
namespace xml {

namespace {

// Walks a text the way TinyXML's parser does, without building anything, to
// learn how deep its recursion will go and how many elements and attributes it
// will make. Only elements recurse in the parser; every other kind of node is
// handed to TinyXML's own leaf parser, and the character steps and classes are
// TinyXML's own, so the two cannot disagree about where an element starts.
class ShapeWalk : private TiXmlBase {
 public:
  // Stops at the first element that passes a limit (then `*at` is its '<').
  static Shape Run(const char* text, const ShapeLimits& limits, const char** at);

 private:
  struct Open {
    const char* name;
    size_t length;
  };

  // The parser's character classes and steps for one encoding, asked of the
  // parser once per walk, so the byte loops below need no calls.
  struct Classes {
    bool alpha[256];
    bool alnum[256];
    bool space[256];
    uint8_t step[256];  // bytes one character takes, as the parser reads it
    void Fill(TiXmlEncoding e) {
      for (int b = 0; b < 256; ++b) {
        const unsigned char u = static_cast<unsigned char>(b);
        alpha[b] = IsAlpha(u, e) != 0;
        alnum[b] = IsAlphaNum(u, e) != 0;
        space[b] = IsWhiteSpace(static_cast<char>(u));
        step[b] = static_cast<uint8_t>(e == TIXML_ENCODING_UTF8 ? utf8ByteTable[b] : 1);
      }
    }
  };

  // One character of text or of a quoted value, as the parser's GetChar steps
  // over it; null where the parser gives up.
  static const char* Step(const char* p, TiXmlEncoding e, const Classes& k) {
    const uint8_t n = k.step[static_cast<unsigned char>(*p)];
    if (n == 1) {
      if (*p != '&') return p + 1;
      char c[4] = {0, 0, 0, 0};
      int length = 0;
      return GetChar(p, c, &length, e);
    }
    return n ? p + n : nullptr;
  }

  static const char* Skip(const char* p, TiXmlEncoding e) { return SkipWhiteSpace(p, e); }
  // The same, answering at once where the parser would stop at the first byte.
  static const char* Skip(const char* p, TiXmlEncoding e, const Classes& k) {
    if (p && *p && !k.space[static_cast<unsigned char>(*p)] && static_cast<unsigned char>(*p) != 0xefU) return p;
    return SkipWhiteSpace(p, e);
  }
  static bool At(const char* p, const char* tag, TiXmlEncoding e) { return StringEqual(p, tag, false, e); }

  enum class Kind { Declaration, Comment, CData, Unknown, Element };
  static bool Identify(const char* p, TiXmlEncoding e, Kind* kind);

  // One non-element node; returns where the parser goes on (null: it stops).
  static const char* Leaf(Kind kind, const char* p, TiXmlEncoding e, TiXmlEncoding* declared);
  // Text content up to the next '<'.
  static const char* Text(const char* p, TiXmlEncoding e, const Classes& k);
  // The start tag after its name: attributes, then "/>" or ">". Counts into
  // `*count` every attribute the parser starts, and stops (null) past `limit`.
  static const char* Attributes(const char* p, TiXmlEncoding e, const Classes& k, bool* empty, uint32_t limit,
                                uint32_t* count);
  static const char* ReadNameEnd(const char* p, const Classes& k);
};

bool ShapeWalk::Identify(const char* p, TiXmlEncoding e, Kind* kind) {
  p = Skip(p, e);
  if (!p || !*p || *p != '<') return false;
  if (StringEqual(p, "<?xml", true, e))
    *kind = Kind::Declaration;
  else if (At(p, "<!--", e))
    *kind = Kind::Comment;
  else if (At(p, "<![CDATA[", e))
    *kind = Kind::CData;
  else if (At(p, "<!", e))
    *kind = Kind::Unknown;
  else if (IsAlpha(static_cast<unsigned char>(p[1]), e) || p[1] == '_')
    *kind = Kind::Element;
  else
    *kind = Kind::Unknown;
  return true;
}

const char* ShapeWalk::Leaf(Kind kind, const char* p, TiXmlEncoding e, TiXmlEncoding* declared) {
  switch (kind) {
    case Kind::Declaration: {
      TiXmlDeclaration node;
      p = node.Parse(p, nullptr, e);
      const char* encoding = node.Encoding();
      if (!*encoding || StringEqual(encoding, "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
          StringEqual(encoding, "UTF8", true, TIXML_ENCODING_UNKNOWN))
        *declared = TIXML_ENCODING_UTF8;
      else
        *declared = TIXML_ENCODING_LEGACY;
      return p;
    }
    case Kind::Comment: {
      TiXmlComment node;
      return node.Parse(p, nullptr, e);
    }
    case Kind::CData: {
      TiXmlText node("");
      node.SetCDATA(true);
      return node.Parse(p, nullptr, e);
    }
    default: {
      TiXmlUnknown node;
      return node.Parse(p, nullptr, e);
    }
  }
}

// As the parser's text node with white space condensed, without keeping the text.
const char* ShapeWalk::Text(const char* p, TiXmlEncoding e, const Classes& k) {
  p = Skip(p, e, k);
  while (p && *p && *p != '<') p = k.space[static_cast<unsigned char>(*p)] ? p + 1 : Step(p, e, k);
  if (!p || !*p) return nullptr;
  // The parser's text reader steps over the '<' and refuses a text that ends right after it.
  return p[1] ? p : nullptr;
}

const char* ShapeWalk::ReadNameEnd(const char* p, const Classes& k) {
  if (!p || !*p || !(k.alpha[static_cast<unsigned char>(*p)] || *p == '_')) return nullptr;
  while (*p && (k.alnum[static_cast<unsigned char>(*p)] || *p == '_' || *p == '-' || *p == '.' || *p == ':')) ++p;
  return p;
}

const char* ShapeWalk::Attributes(const char* p, TiXmlEncoding e, const Classes& k, bool* empty, uint32_t limit,
                                  uint32_t* count) {
  while (p && *p) {
    p = Skip(p, e, k);
    if (!p || !*p) return nullptr;
    if (*p == '/') {
      if (p[1] != '>') return nullptr;
      *empty = true;
      return p + 2;
    }
    if (*p == '>') {
      *empty = false;
      return p + 1;
    }
    // One attribute: name, '=', then a quoted or a bare value. The parser makes
    // it here and, once read, looks for its name among the element's earlier
    // ones: each attribute costs it time in their number.
    if (++*count > limit) return nullptr;
    p = ReadNameEnd(Skip(p, e, k), k);
    if (!p || !*p) return nullptr;
    p = Skip(p, e, k);
    if (!p || !*p || *p != '=') return nullptr;
    p = Skip(p + 1, e, k);
    if (!p || !*p) return nullptr;
    if (*p == '\'' || *p == '"') {
      const char quote = *p++;
      while (p && *p && *p != quote) p = Step(p, e, k);
      if (!p || !*p) return nullptr;
      ++p;
      if (!*p) return nullptr;
    } else {
      while (*p && !k.space[static_cast<unsigned char>(*p)] && *p != '/' && *p != '>') {
        if (*p == '\'' || *p == '"') return nullptr;
        ++p;
      }
      if (!*p) return nullptr;
    }
  }
  return nullptr;
}

Shape ShapeWalk::Run(const char* p, const ShapeLimits& limits, const char** at) {
  Shape shape;
  if (!p || !*p) return shape;
  TiXmlEncoding e = TIXML_ENCODING_UNKNOWN;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  if (u[0] == 0xefU && u[1] == 0xbbU && u[2] == 0xbfU) e = TIXML_ENCODING_UTF8;

  Classes k;
  k.Fill(e);
  std::vector<Open> open;
  p = Skip(p, e, k);
  while (p && *p) {
    if (!open.empty()) {
      // Inside an element: text, its end tag, or a child node.
      if (*p != '<') {
        p = Text(p, e, k);
        if (p) p = Skip(p, e, k);
        continue;
      }
      if (At(p, "</", e)) {
        const Open& top = open.back();
        if (std::strncmp(p + 2, top.name, top.length) != 0) return shape;
        p = Skip(p + 2 + top.length, e, k);
        if (!p || *p != '>') return shape;
        open.pop_back();
        p = Skip(p + 1, e, k);
        continue;
      }
    }
    Kind kind;
    if (!Identify(p, e, &kind)) break;
    if (kind != Kind::Element) {
      TiXmlEncoding declared = e;
      p = Leaf(kind, p, e, &declared);
      if (open.empty() && e == TIXML_ENCODING_UNKNOWN && kind == Kind::Declaration && declared != e) {
        e = declared;
        k.Fill(e);
      }
      if (p) p = Skip(p, e, k);
      continue;
    }

    const char* start = Skip(p, e, k);
    const uint32_t depth = static_cast<uint32_t>(open.size()) + 1;
    if (depth > shape.depth) shape.depth = depth;
    ++shape.elements;
    if (depth > limits.depth || shape.elements > limits.elements) {
      if (at) *at = start;
      return shape;
    }
    const char* name = Skip(start + 1, e, k);
    const char* nameEnd = ReadNameEnd(name, k);
    if (!nameEnd || !*nameEnd) return shape;
    bool empty = false;
    uint32_t attributes = 0;
    p = Attributes(nameEnd, e, k, &empty, limits.attributes, &attributes);
    if (attributes > shape.attributes) shape.attributes = attributes;
    if (attributes > limits.attributes && at) *at = start;
    if (!p) return shape;
    if (!empty) open.push_back(Open{name, static_cast<size_t>(nameEnd - name)});
    p = Skip(p, e, k);
  }
  return shape;
}

void PositionOf(const char* text, const char* at, int32_t* line, int32_t* column) {
  int32_t l = 1;
  const char* lineStart = text;
  for (const char* p = text; p < at; ++p)
    if (*p == '\n') {
      ++l;
      lineStart = p + 1;
    }
  *line = l;
  *column = static_cast<int32_t>(at - lineStart) + 1;
}

// How many times `c` occurs in the text, counted up to limit + 1.
uint64_t CountUpTo(const char* text, char c, uint64_t limit) {
  uint64_t n = 0;
  for (const char* p = std::strchr(text, c); p && n <= limit; p = std::strchr(p + 1, c)) ++n;
  return n;
}

}  // namespace

Shape MeasureShape(const char* text, const ShapeLimits& limits, const char** at) {
  return ShapeWalk::Run(text, limits, at);
}

ShapeFault CheckShape(const char* text, const ShapeLimits& limits, int32_t* line, int32_t* column) {
  // Every element starts at a '<' and every attribute holds a '=': a text with
  // no more of them than the limits cannot pass one, and needs no walk.
  const uint32_t fewest = limits.depth < limits.elements ? limits.depth : limits.elements;
  if (CountUpTo(text, '<', fewest) <= fewest && CountUpTo(text, '=', limits.attributes) <= limits.attributes)
    return ShapeFault::kNone;
  const char* at = nullptr;
  const Shape shape = ShapeWalk::Run(text, limits, &at);
  ShapeFault fault = ShapeFault::kNone;
  if (shape.depth > limits.depth)
    fault = ShapeFault::kDepth;
  else if (shape.elements > limits.elements)
    fault = ShapeFault::kElements;
  else if (shape.attributes > limits.attributes)
    fault = ShapeFault::kAttributes;
  if (fault != ShapeFault::kNone) PositionOf(text, at, line, column);
  return fault;
}

uint32_t NestingDepth(const char* text, uint32_t limit) {
  return ShapeWalk::Run(text, ShapeLimits{limit, UINT32_MAX, UINT32_MAX}, nullptr).depth;
}

PaddedText::PaddedText(const char* text, size_t length) : m_buffer(length + kTextPadding, '\0') {
  std::memcpy(&m_buffer[0], text, length);
}

}  // namespace xml
}  // namespace yla
