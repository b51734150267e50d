// XML document model, parser and writer of libqrncore.
//
// A document is a tree of reference-counted nodes reached through
// QRNXMLNode handles (one pointer each; copying a handle shares the node).
// Every text is a wide, terminated text owned by its node. Operations ending
// in _WOSD take over malloc blocks without copying them, the others copy their
// text arguments. A parsed document keeps its nodes and texts in memory of its
// own, released in one step with its last node; texts handed out stay valid as
// long as the node that holds them.
#pragma once

#include <cstdio>
#include <cstdint>

#include "qrncore/qrnexport.h"
#include "qrncore/qrnstring.h"

namespace tavro::qrncore {
class XmlArena;
}

// Result of a parse or of writing a file. Codes above 1 are errors, 1 is a
// warning that keeps the document.
enum QRNXMLError : int {
  eQRNXMLErrorNone = 0,
  eQRNXMLErrorMissingEndTag = 1,
  eQRNXMLErrorNoQRNXML = 2,
  eQRNXMLErrorFirstNotStartTag = 3,
  eQRNXMLErrorMissingTagName = 4,
  eQRNXMLErrorMissingEndTagName = 5,
  eQRNXMLErrorUnmatchedQuote = 6,
  eQRNXMLErrorUnmatchedEndTag = 7,
  eQRNXMLErrorUnmatchedEndClearTag = 8,
  eQRNXMLErrorUnexpectedToken = 9,
  eQRNXMLErrorInvalidTag = 10,
  eQRNXMLErrorNoElements = 11,
  eQRNXMLErrorFileNotFound = 12,
  eQRNXMLErrorFirstTagNotFound = 13,
  eQRNXMLErrorUnknownCharacterEntity = 14,
  eQRNXMLErrorCharConversionError = 15,
  eQRNXMLErrorCannotOpenWriteFile = 16,
  eQRNXMLErrorCannotWriteFile = 17,
  eQRNXMLErrorBase64DataSizeIsNotMultipleOf4 = 18,
  eQRNXMLErrorBase64DecodeIllegalCharacter = 19,
  eQRNXMLErrorBase64DecodeTruncatedData = 20,
  eQRNXMLErrorBase64DecodeBufferTooSmall = 21
};

// Kinds of the items of a node; the low two bits of an order entry.
enum QRNXMLElementType : int {
  eNodeChild = 0,
  eNodeAttribute = 1,
  eNodeText = 2,
  eNodeClear = 3,
  eNodeNULL = 4
};

// Tokens of the parser.
enum XMLTokenTypeTag : int {
  eTokenText = 0,
  eTokenQuotedText = 1,
  eTokenTagStart = 2,        // "<"
  eTokenTagEnd = 3,          // "</"
  eTokenCloseTag = 4,        // ">"
  eTokenEquals = 5,          // "="
  eTokenDeclaration = 6,     // "<?"
  eTokenShortHandClose = 7,  // "/>"
  eTokenClear = 8,           // start of a clear section
  eTokenError = 9            // end of input
};

struct QRNXMLResults {
  QRNXMLError error;
  std::int32_t nLine;
  std::int32_t nColumn;
};

// An unparsed section (CDATA, DOCTYPE, comment, ...). The value is owned by
// the node; the open and close tags are not and must outlive it.
struct QRNXMLClear {
  const wchar_t* lpszValue;
  const wchar_t* lpszOpenTag;
  const wchar_t* lpszCloseTag;
};

// lpszValue is null for an attribute written without a value.
struct QRNXMLAttribute {
  const wchar_t* lpszName;
  const wchar_t* lpszValue;
};

// One row of the parser's table of clear sections.
struct ALLQRNXMLClearTag {
  const wchar_t* lpszOpen;
  int openTagLen;
  const wchar_t* lpszClose;
};

// State of one parse. Indexes are 64-bit so that any input that fits in
// memory can be parsed.
struct QRNXML {
  const wchar_t* lpXML;     // the whole input
  const wchar_t* lpszText;  // start of the pending text, null when none
  long nIndex;              // current index into lpXML
  long nIndexMissigEndTag;  // where an unmatched end tag was seen
  QRNXMLError error;
  const wchar_t* lpEndTag;      // end tag that closed no element yet
  long cbEndTag;                // its length, 0 = none pending
  const wchar_t* lpNewElement;  // never set by this parser
  int cbNewElement;
  int nFirst;  // 1 while parsing the document node
  int nDepth;  // nesting depth of the element being read
};

struct QRNXMLNodeContents;

class QRNCORE_API QRNXMLNode {
 public:
  struct QRNXMLNodeDataTag {
    const wchar_t* lpszName;  // null for the nameless document node
    std::int32_t nChild;
    std::int32_t nText;
    std::int32_t nClear;
    std::int32_t nAttribute;
    char isDeclaration;  // written as <?name ...?>
    // Arrays of this node grow in blocks and are trimmed once the parser
    // has read the element; decided per node, so parses on different
    // threads never disturb each other's arrays.
    char memoryIncrease;
    QRNXMLNodeDataTag* pParent;  // not a reference
    QRNXMLNodeDataTag** pChild;  // one reference on each child
    const wchar_t** pText;
    QRNXMLClear* pClear;
    QRNXMLAttribute* pAttribute;
    std::int32_t* pOrder;  // index * 4 + kind, in document order
    std::int32_t ref_count;
    // The memory of the parsed document the node belongs to; null for a node
    // made by the changing operations, which lives in malloc blocks of its own.
    tavro::qrncore::XmlArena* pArena;
  };

  // Lifetime and handles.
  QRNXMLNode(QRNXMLNodeDataTag* p = nullptr);
  QRNXMLNode(QRNXMLNodeDataTag* parent, const wchar_t* name, char isDeclaration);
  QRNXMLNode(const QRNXMLNode& other);
  QRNXMLNode& operator=(const QRNXMLNode& other);
  ~QRNXMLNode();
  static QRNXMLNode createXMLTopNode(const wchar_t* name, char isDeclaration = 0);
  void deleteNodeContent(char force = 0);

  // Parsing and writing.
  static QRNXMLNode parseString(const wchar_t* text, const wchar_t* tag = nullptr,
                                QRNXMLResults* results = nullptr);
  static QRNXMLNode parseFile(const QRNString& path, QRNXMLResults* results = nullptr);
  wchar_t* createQRNXMLSTRing(int nFormat = 1, int* length = nullptr) const;
  static int CreateQRNXMLSTRingR(QRNXMLNodeDataTag* node, wchar_t* buffer, unsigned long size,
                                 int nFormat);
  QRNXMLError writeToFile(const wchar_t* path, const char* encoding = nullptr,
                          char nFormat = 1) const;
  static const wchar_t* getError(QRNXMLError e);
  static ALLQRNXMLClearTag* getClearTagTable();

  // Reading.
  bool isEmpty() const;
  char isDeclaration() const;
  const wchar_t* getName() const;
  QRNXMLNode getParentNode() const;
  int nChildNode() const;
  int nChildNode(const wchar_t* name) const;
  int nText() const;
  int nClear() const;
  int nAttribute() const;
  int nElement() const;
  QRNXMLNode getChildNode(int i) const;
  QRNXMLNode getChildNode(const wchar_t* name, int* i) const;
  QRNXMLNode getChildNode(const wchar_t* name, int j) const;
  QRNXMLNode getChildNodeWithAttribute(const wchar_t* name, const wchar_t* attributeName,
                                       const wchar_t* attributeValue = nullptr,
                                       int* k = nullptr) const;
  QRNXMLAttribute getAttribute(int i) const;
  const wchar_t* getAttributeName(int i) const;
  const wchar_t* getAttributeValue(int i) const;
  const wchar_t* getAttribute(const wchar_t* name, int* j) const;
  const wchar_t* getAttribute(const wchar_t* name, int j) const;
  bool isAttributeSet(const wchar_t* name) const;
  const wchar_t* getText(int i) const;
  QRNXMLClear getClear(int i) const;
  QRNXMLNodeContents enumContents(int i) const;
  int indexText(const wchar_t* t) const;
  int indexClear(const wchar_t* v) const;

  // Positions in the order array.
  int positionOfText(int i) const;
  int positionOfText(const wchar_t* t) const;
  int positionOfClear(int i) const;
  int positionOfClear(const wchar_t* v) const;
  int positionOfClear(QRNXMLClear* cs) const;
  int positionOfChildNode(int i) const;
  int positionOfChildNode(QRNXMLNode x) const;
  int positionOfChildNode(const wchar_t* name, int count) const;

  // Changing.
  QRNXMLNode addChild(const wchar_t* name, char isDeclaration = 0, int pos = -1);
  QRNXMLNode addChild_WOSD(const wchar_t* name, char isDeclaration = 0, int pos = -1);
  QRNXMLNode addChild(QRNXMLNode child, int pos = -1);
  QRNXMLAttribute* addAttribute(const wchar_t* name, const wchar_t* value);
  QRNXMLAttribute* addAttribute_WOSD(const wchar_t* name, const wchar_t* value);
  const wchar_t* addText(const wchar_t* text, int pos = -1);
  const wchar_t* addText_WOSD(const wchar_t* text, int pos = -1);
  QRNXMLClear* addClear(const wchar_t* value, const wchar_t* open = nullptr,
                        const wchar_t* close = nullptr, int pos = -1);
  QRNXMLClear* addClear_WOSD(const wchar_t* value, const wchar_t* open = nullptr,
                             const wchar_t* close = nullptr, int pos = -1);

  const wchar_t* updateName(const wchar_t* name);
  const wchar_t* updateName_WOSD(const wchar_t* name);
  QRNXMLAttribute* updateAttribute(const wchar_t* value, const wchar_t* name = nullptr, int i = 0);
  QRNXMLAttribute* updateAttribute_WOSD(const wchar_t* value, const wchar_t* name = nullptr,
                                        int i = 0);
  QRNXMLAttribute* updateAttribute(const wchar_t* value, const wchar_t* name,
                                   const wchar_t* oldName);
  QRNXMLAttribute* updateAttribute_WOSD(const wchar_t* value, const wchar_t* name,
                                        const wchar_t* oldName);
  QRNXMLAttribute* updateAttribute(QRNXMLAttribute* newA, QRNXMLAttribute* oldA);
  QRNXMLAttribute* updateAttribute_WOSD(QRNXMLAttribute* newA, QRNXMLAttribute* oldA);
  const wchar_t* updateText(const wchar_t* text, int i = 0);
  const wchar_t* updateText_WOSD(const wchar_t* text, int i = 0);
  const wchar_t* updateText(const wchar_t* newText, const wchar_t* oldText);
  const wchar_t* updateText_WOSD(const wchar_t* newText, const wchar_t* oldText);
  QRNXMLClear* updateClear(const wchar_t* value, int i = 0);
  QRNXMLClear* updateClear_WOSD(const wchar_t* value, int i = 0);
  QRNXMLClear* updateClear(const wchar_t* newValue, const wchar_t* oldValue);
  QRNXMLClear* updateClear_WOSD(const wchar_t* newValue, const wchar_t* oldValue);
  QRNXMLClear* updateClear(QRNXMLClear* newC, QRNXMLClear* oldC);
  QRNXMLClear* updateClear_WOSD(QRNXMLClear* newC, QRNXMLClear* oldC);

  void deleteAttribute(int i = 0);
  void deleteAttribute(const wchar_t* name);
  void deleteAttribute(QRNXMLAttribute* a);
  void deleteText(int i = 0);
  void deleteText(const wchar_t* t);
  void deleteClear(int i = 0);
  void deleteClear(const wchar_t* v);
  void deleteClear(QRNXMLClear* cs);

  // The parser's steps; state is a QRNXML.
  int ParseXMLElement(void* state);
  int parseClearTag(void* state, ALLQRNXMLClearTag* tag);
  char maybeAddTxT(void* state, const wchar_t* tokenStart);

  static QRNXMLNode emptyQRNXMLNode;
  static QRNXMLClear emptyQRNXMLClear;
  static QRNXMLAttribute emptyQRNXMLAttribute;

 private:
  void* addToOrder(int* pos, int count, void* array, int elementSize, QRNXMLElementType kind);
  static int removeOrderElement(QRNXMLNodeDataTag* node, QRNXMLElementType kind, int index);
  static void detachFromParent(QRNXMLNodeDataTag* node);
  static void exactMemory(QRNXMLNodeDataTag* node);
  static void releaseData(QRNXMLNodeDataTag* node, char force);
  int findPosition(int entry) const;

  QRNXMLNodeDataTag* d;
};

struct QRNXMLNodeContents {
  QRNXMLElementType etype;
  QRNXMLNode child;
  QRNXMLAttribute attrib;
  const wchar_t* text;
  QRNXMLClear clear;
};

// A malloc copy of the first n characters of s (all of s when n is 0);
// null for a null s or when memory runs out.
QRNCORE_API wchar_t* stringDup(const wchar_t* s, int n = 0);

// Escaping of & < > " ' for writing, and decoding of entities when reading.
QRNCORE_API wchar_t* toQRNXMLSTRing(wchar_t* dest, unsigned long size, const wchar_t* source);
QRNCORE_API wchar_t* toQRNXMLSTRing(const wchar_t* source);
QRNCORE_API int lengthQRNXMLSTRing(const wchar_t* source);
QRNCORE_API wchar_t* fromQRNXMLSTRing(const wchar_t* s, int n, QRNXML* state);
QRNCORE_API int myTagCompare(const wchar_t* name, const wchar_t* text);
QRNCORE_API bool IsTextUnicode(const void* buffer, int size);

// Text helpers named after a wide-character portability layer. The
// comparisons are exact despite the i in their names.
QRNCORE_API size_t _tcslen(const wchar_t* s);
QRNCORE_API wchar_t* _tcscpy(wchar_t* d, const wchar_t* s);
QRNCORE_API const wchar_t* _tcsstr(const wchar_t* h, const wchar_t* n);
QRNCORE_API int _tcsicmp(const wchar_t* a, const wchar_t* b);
QRNCORE_API int _tcsnicmp(const wchar_t* a, const wchar_t* b, size_t n);
QRNCORE_API FILE* _tfopen(const wchar_t* path, const wchar_t* mode);
