#include "xml/xml_document.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "xml/xml_encoding.h"

namespace xml {

struct Node {
  Document* document = nullptr;
  std::uint64_t id = 0;
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // trimmed once the element has ended
  bool ended = false;
  unsigned mark = 0;  // the last release that keeps it
  Node* parent = nullptr;
  Node* firstChild = nullptr;
  Node* lastChild = nullptr;
  Node* prev = nullptr;  // siblings
  Node* next = nullptr;
  Node* docPrev = nullptr;  // the elements held, in document order
  Node* docNext = nullptr;
};

namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;
constexpr std::size_t kSpareNodes = 8192;
constexpr std::size_t kSpareTextBytes = 4096;

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar(unsigned char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isPredefinedEntity(std::string_view name) {
  return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// The bytes of a document: a regular file read in pieces, or bytes held in memory (what
// `parse` is given, and a file that cannot be read twice, such as a pipe).
class Input {
 public:
  Input() = default;
  ~Input() {
    if (fd_ >= 0) ::close(fd_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  bool openFile(const std::string& path, std::string& error) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
      error = std::strerror(errno);
      return false;
    }
    if (S_ISREG(info.st_mode)) return true;
    std::string piece;
    for (;;) {
      if (!read(piece, error)) return false;
      if (piece.empty()) break;
      bytes_ += piece;
    }
    ::close(fd_);
    fd_ = -1;
    return true;
  }
  void openBytes(std::string_view bytes) { bytes_.assign(bytes); }
  bool rewind() {
    at_ = 0;
    return fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) == 0;
  }
  // The next piece; empty at the end.
  bool read(std::string& piece, std::string& error) {
    if (fd_ < 0) {
      if (at_ == 0) {
        piece = bytes_;
      } else {
        piece.clear();
      }
      at_ = 1;
      return true;
    }
    piece.resize(kPieceBytes);
    ssize_t n;
    do {
      n = ::read(fd_, piece.data(), piece.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      error = std::strerror(errno);
      piece.clear();
      return false;
    }
    piece.resize(static_cast<std::size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;
  std::string bytes_;
  std::size_t at_ = 0;
};

// Passes the text of a document on to the XML parser, after finding every reference in its
// text and attribute values: a character reference must name a character; an entity other than
// the five predefined ones is a fault, since the DTD is not read and its meaning is unknown;
// an "&" that starts no reference is written as "&amp;", so that it stays text. Comments,
// CDATA sections, processing instructions and the DTD are passed on untouched.
//
// The text is given on as it came (a view of it) unless an "&" must be rewritten: copying
// every piece would cost as much as the parse. A reference cut by the end of a piece is held
// back and read again with the next one.
class ReferenceCheck {
 public:
  // Checks the next piece; `out` views the text to parse, held in `in` or in `scratch`. False
  // at a fault, with `out` viewing the text before it.
  bool check(std::string_view piece, bool last, std::string& scratch, std::string_view& out);
  const std::string& fault() const { return fault_; }
  std::size_t faultLine() const { return faultLine_; }

 private:
  enum class State { kText, kOpen, kTag, kQuoted, kBang, kComment, kCdata, kPi, kDoctype, kRef };

  // Decides the reference begun at refAt_ at the character `c` that follows what was read of
  // it. `consumed`: `c` belongs to the reference; otherwise it is read again in the state the
  // reference was read in.
  bool endReference(std::string_view in, char c, bool& consumed);
  bool refuse(std::string fault, std::string_view in);

  State state_ = State::kText;
  State refFrom_ = State::kText;  // the state a reference is read in
  char quote_ = 0;
  int run_ = 0;           // '-', ']' or '?' just seen, to find the end of a section
  int doctypeDepth_ = 0;  // open '[' of the DTD
  int doctypeOpen_ = 0;   // how much of "<!--" was just seen in the DTD
  bool doctypeComment_ = false;
  std::string bang_;               // what follows "<!" until its kind is known
  std::string ref_;                // the reference read so far, without its "&"
  std::size_t refAt_ = 0;          // where its "&" stands in the text being checked
  std::vector<std::size_t> bare_;  // the "&"s of this piece that start no reference
  std::string held_;               // a reference the last piece cut, to read again
  std::string joined_;
  std::size_t linesBefore_ = 0;  // line ends in the text given on before
  std::string fault_;
  std::size_t faultLine_ = 0;
};

bool ReferenceCheck::refuse(std::string fault, std::string_view in) {
  fault_ = std::move(fault);
  faultLine_ = linesBefore_ +
               static_cast<std::size_t>(std::count(
                   in.begin(),
                   in.begin() + static_cast<std::ptrdiff_t>(std::min(refAt_, in.size())), '\n')) +
               1;
  return false;
}

bool ReferenceCheck::endReference(std::string_view in, char c, bool& consumed) {
  consumed = false;
  if (ref_.empty()) {
    if (c == '#' || isNameStart(static_cast<unsigned char>(c))) {
      ref_ += c;
      consumed = true;
      return true;
    }
    bare_.push_back(refAt_);
    state_ = refFrom_;
    return true;
  }
  if (ref_[0] == '#') {
    const bool hex = ref_.size() >= 2 && ref_[1] == 'x';
    if (ref_.size() == 1 && c == 'x') {
      ref_ += c;
      consumed = true;
      return true;
    }
    if (digitValue(c, hex) >= 0 && ref_.size() < 64) {
      ref_ += c;
      consumed = true;
      return true;
    }
    char32_t cp = 0;
    std::size_t digits = 0;
    for (std::size_t i = hex ? 2 : 1; i < ref_.size(); ++i, ++digits) {
      cp = std::min<char32_t>(
          cp * (hex ? 16 : 10) + static_cast<char32_t>(digitValue(ref_[i], hex)), 0x110000);
    }
    if (c != ';' || digits == 0 || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return refuse("riferimento a un carattere non valido: " + ("&" + ref_ + c).substr(0, 16), in);
    }
    consumed = true;
    state_ = refFrom_;
    return true;
  }
  if (isNameChar(static_cast<unsigned char>(c)) && ref_.size() < 4096) {
    ref_ += c;
    consumed = true;
    return true;
  }
  if (c == ';') {
    if (!isPredefinedEntity(ref_)) {
      return refuse("riferimento a un'entita' che non viene espansa: &" + ref_.substr(0, 64) + ";",
                    in);
    }
    consumed = true;
    state_ = refFrom_;
    return true;
  }
  bare_.push_back(refAt_);
  state_ = refFrom_;
  return true;
}

bool ReferenceCheck::check(std::string_view piece, bool last, std::string& scratch,
                           std::string_view& out) {
  std::string_view in = piece;
  if (!held_.empty()) {
    joined_ = held_;
    joined_.append(piece);
    held_.clear();
    in = joined_;
  }
  bare_.clear();
  const std::size_t n = in.size();
  std::size_t i = 0;
  bool good = true;
  while (i < n && good) {
    const char c = in[i];
    switch (state_) {
      case State::kText: {
        // Plain runs are passed over whole: only "<" and "&" change the state.
        while (i < n && in[i] != '<' && in[i] != '&') ++i;
        if (i == n) break;
        if (in[i] == '<') {
          state_ = State::kOpen;
        } else {
          refFrom_ = State::kText;
          state_ = State::kRef;
          ref_.clear();
          refAt_ = i;
        }
        ++i;
        break;
      }
      case State::kOpen:
        if (c == '!') {
          bang_.clear();
          state_ = State::kBang;
        } else if (c == '?') {
          run_ = 0;
          state_ = State::kPi;
        } else {
          state_ = State::kTag;
          continue;
        }
        ++i;
        break;
      case State::kTag: {
        while (i < n && in[i] != '"' && in[i] != '\'' && in[i] != '>') ++i;
        if (i == n) break;
        if (in[i] == '>') {
          state_ = State::kText;
        } else {
          quote_ = in[i];
          state_ = State::kQuoted;
        }
        ++i;
        break;
      }
      case State::kQuoted:
        if (c == '&') {
          refFrom_ = State::kQuoted;
          state_ = State::kRef;
          ref_.clear();
          refAt_ = i;
        } else if (c == quote_) {
          state_ = State::kTag;
        }
        ++i;
        break;
      case State::kBang: {
        bang_ += c;
        ++i;
        static constexpr std::string_view kCdata = "[CDATA[";
        if (bang_ == "--") {
          run_ = 0;
          state_ = State::kComment;
        } else if (bang_ == "-" || kCdata.starts_with(bang_)) {
          if (bang_ == kCdata) {
            run_ = 0;
            state_ = State::kCdata;
          }
        } else {
          state_ = State::kDoctype;
          quote_ = 0;
          doctypeComment_ = false;
          doctypeOpen_ = 0;
          doctypeDepth_ = static_cast<int>(std::count(bang_.begin(), bang_.end(), '['));
          run_ = 0;
        }
        break;
      }
      case State::kComment:
      case State::kCdata: {
        const char mark = state_ == State::kComment ? '-' : ']';
        if (c == '>' && run_ >= 2) {
          state_ = State::kText;
        } else {
          run_ = c == mark ? run_ + 1 : 0;
        }
        ++i;
        break;
      }
      case State::kPi:
        if (c == '>' && run_ == 1) state_ = State::kText;
        run_ = c == '?' ? 1 : 0;
        ++i;
        break;
      case State::kDoctype:
        // Quoted values, comments and the internal subset may hold a ">" that ends nothing.
        if (doctypeComment_) {
          if (c == '>' && run_ >= 2) doctypeComment_ = false;
          run_ = c == '-' ? run_ + 1 : 0;
        } else if (quote_ != 0) {
          if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
        } else if (c == '[') {
          ++doctypeDepth_;
        } else if (c == ']') {
          --doctypeDepth_;
        } else if (c == '>' && doctypeDepth_ <= 0) {
          state_ = State::kText;
        }
        if (!doctypeComment_ && quote_ == 0) {
          static constexpr std::string_view kOpen = "<!--";
          doctypeOpen_ = c == kOpen[static_cast<std::size_t>(doctypeOpen_)] ? doctypeOpen_ + 1
                                                                            : (c == '<' ? 1 : 0);
          if (doctypeOpen_ == 4) {
            doctypeComment_ = true;
            doctypeOpen_ = 0;
            run_ = 0;
          }
        }
        ++i;
        break;
      case State::kRef: {
        bool consumed = false;
        good = endReference(in, c, consumed);
        if (consumed) ++i;
        break;
      }
    }
  }
  std::size_t end = n;
  if (!good) {
    end = refAt_;
  } else if (state_ == State::kRef) {
    if (last) {
      // The document ends in a reference: a character reference without its ";" is a fault,
      // the rest is text.
      if (!ref_.empty() && ref_[0] == '#') {
        good = refuse("riferimento a un carattere non valido: " + ("&" + ref_).substr(0, 16), in);
        end = refAt_;
      } else {
        bare_.push_back(refAt_);
        state_ = refFrom_;
      }
    } else {
      // Read again with the next piece, from its "&".
      held_.assign(in.substr(refAt_));
      end = refAt_;
      state_ = refFrom_;
    }
  }
  if (bare_.empty()) {
    out = in.substr(0, end);
  } else {
    scratch.clear();
    std::size_t from = 0;
    for (std::size_t at : bare_) {
      if (at >= end) break;
      scratch.append(in.data() + from, at + 1 - from);
      scratch += "amp;";
      from = at + 1;
    }
    scratch.append(in.data() + from, end - from);
    out = scratch;
  }
  linesBefore_ += static_cast<std::size_t>(
      std::count(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
  return good;
}

void XMLCALL onDepthStart(void* data, const XML_Char* name, const XML_Char** attributes);
void XMLCALL onDepthEnd(void* data, const XML_Char* name);
void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes);
void XMLCALL onEnd(void* data, const XML_Char* name);
void XMLCALL onCharacters(void* data, const XML_Char* text, int length);
void XMLCALL onCdataStart(void* data);
void XMLCALL onCdataEnd(void* data);
void XMLCALL onComment(void* data, const XML_Char* text);
void XMLCALL onInstruction(void* data, const XML_Char* target, const XML_Char* text);

}  // namespace

// One reading of the document: its bytes decoded, checked and parsed a piece at a time. The
// first reading only measures (the whole document must be good); the second builds elements.
struct Document::Stream {
  ~Stream() { endParser(); }

  void begin(Document* building, const DepthLimit& depthLimit) {
    endParser();
    // The second reading takes the UTF-8 the first one found good; the parser still refuses
    // bytes that are no UTF-8, should the file have changed.
    decoder = std::make_unique<Decoder>(building != nullptr);
    references = ReferenceCheck();
    document = building;
    limit = depthLimit;
    finished = false;
    failed = false;
    tooDeep = false;
    phase = limit.maxLevels > 0 ? Phase::kSearch : Phase::kDone;
    depth = 0;
    open.clear();
    nextId = 0;
    parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) {
      fail(Status::kCannotRead, "memoria insufficiente", 0, 0);
      return;
    }
    XML_SetUserData(parser, this);
    if (building != nullptr) {
      XML_SetElementHandler(parser, onStart, onEnd);
      XML_SetCharacterDataHandler(parser, onCharacters);
      XML_SetCdataSectionHandler(parser, onCdataStart, onCdataEnd);
      XML_SetCommentHandler(parser, onComment);
      XML_SetProcessingInstructionHandler(parser, onInstruction);
    } else if (phase != Phase::kDone) {
      XML_SetElementHandler(parser, onDepthStart, onDepthEnd);
    }
  }

  void adopt(Node* node) { document->adopt(node, open.empty() ? nullptr : open.back()); }
  Node* newNode() { return document->newNode(); }

  void endParser() {
    if (parser != nullptr) XML_ParserFree(parser);
    parser = nullptr;
  }

  void fail(Status status, std::string description, std::size_t offset, std::size_t line) {
    failed = true;
    finished = true;
    fault.status = status;
    fault.description = std::move(description);
    fault.offset = offset;
    fault.line = line;
  }

  // Reads, decodes, checks and parses the next piece; false when the document is over or a
  // fault was found.
  bool step() {
    if (finished) return false;
    std::string error;
    if (!input.read(raw, error)) {
      fail(Status::kCannotRead, error, 0, 0);
      return false;
    }
    const bool last = raw.empty();
    std::string_view text;
    if (!decoder->decode(raw, last, decoded, text)) {
      fail(Status::kNotWellFormed, decoder->error(), decoder->errorOffset(), decoder->errorLine());
      return false;
    }
    std::string_view checkedText;
    const bool referencesGood = references.check(text, last, checked, checkedText);
    const XML_Status parsed =
        XML_Parse(parser, checkedText.data(), static_cast<int>(checkedText.size()),
                  last && referencesGood ? XML_TRUE : XML_FALSE);
    if (parsed == XML_STATUS_ERROR) {
      fail(Status::kNotWellFormed, XML_ErrorString(XML_GetErrorCode(parser)),
           static_cast<std::size_t>(XML_GetCurrentByteIndex(parser)),
           static_cast<std::size_t>(XML_GetCurrentLineNumber(parser)));
      return false;
    }
    if (!referencesGood) {
      fail(Status::kNotWellFormed, references.fault(), 0, references.faultLine());
      return false;
    }
    if (last) finished = true;
    return !finished;
  }

  // The run of character data the innermost open element is receiving ends: a run of white
  // space alone between markup is no text of the element.
  void endRun() {
    if (open.empty()) return;
    Node* node = open.back();
    if (runBlank && !inCdata) node->text.resize(runStart);
    runStart = node->text.size();
    runBlank = true;
  }

  Input input;
  std::unique_ptr<Decoder> decoder;
  ReferenceCheck references;
  XML_Parser parser = nullptr;
  std::string raw, decoded, checked;
  bool finished = false;
  bool failed = false;
  LoadResult fault;

  // Building.
  Document* document = nullptr;
  std::vector<Node*> open;  // the elements begun and not ended, outermost first
  std::size_t runStart = 0;
  bool runBlank = true;
  bool inCdata = false;
  std::uint64_t nextId = 0;

  // Measuring.
  enum class Phase { kSearch, kMeasure, kBetween, kDone };
  DepthLimit limit;
  Phase phase = Phase::kDone;
  int depth = 0;
  int measuredDepth = 0;
  bool tooDeep = false;
  std::string deepTag;
};

namespace {

using Stream = Document::Stream;

void XMLCALL onDepthStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* s = static_cast<Stream*>(data);
  ++s->depth;
  const std::string& tag = s->limit.startTag;
  switch (s->phase) {
    case Stream::Phase::kSearch:
      if ((s->depth == 1 && (tag.empty() || tag == name)) ||
          (s->depth > 1 && !tag.empty() && tag == name)) {
        s->phase = Stream::Phase::kMeasure;
        s->measuredDepth = s->depth;
        s->deepTag = name;
      }
      break;
    case Stream::Phase::kMeasure:
      if (s->depth - s->measuredDepth > s->limit.maxLevels) {
        s->tooDeep = true;
        s->phase = Stream::Phase::kDone;
      }
      break;
    case Stream::Phase::kBetween:
      if (s->depth == s->measuredDepth) {
        s->phase = tag == name ? Stream::Phase::kMeasure : Stream::Phase::kDone;
        s->deepTag = name;
      }
      break;
    case Stream::Phase::kDone:
      break;
  }
}

void XMLCALL onDepthEnd(void* data, const XML_Char*) {
  auto* s = static_cast<Stream*>(data);
  if (s->phase == Stream::Phase::kMeasure && s->depth == s->measuredDepth) {
    s->phase = s->limit.startTag.empty() ? Stream::Phase::kDone : Stream::Phase::kBetween;
  } else if (s->phase == Stream::Phase::kBetween && s->depth < s->measuredDepth) {
    s->phase = Stream::Phase::kDone;
  }
  --s->depth;
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* s = static_cast<Stream*>(data);
  s->endRun();
  Node* node = s->newNode();
  node->id = s->nextId++;
  node->tag.assign(name);
  for (; *attributes != nullptr; attributes += 2) {
    node->attributes.emplace_back(attributes[0], attributes[1]);
  }
  s->adopt(node);
  s->open.push_back(node);
  s->runStart = 0;
  s->runBlank = true;
}

void XMLCALL onEnd(void* data, const XML_Char*) {
  auto* s = static_cast<Stream*>(data);
  s->endRun();
  Node* node = s->open.back();
  std::string& text = node->text;
  std::size_t last = text.size();
  while (last > 0 && isWhiteSpace(text[last - 1])) --last;
  text.resize(last);
  std::size_t first = 0;
  while (first < text.size() && isWhiteSpace(text[first])) ++first;
  text.erase(0, first);
  node->ended = true;
  s->open.pop_back();
  if (!s->open.empty()) {
    s->runStart = s->open.back()->text.size();
    s->runBlank = true;
  }
}

void XMLCALL onCharacters(void* data, const XML_Char* text, int length) {
  auto* s = static_cast<Stream*>(data);
  if (s->open.empty()) return;
  if (s->runBlank) {
    for (int i = 0; i < length && s->runBlank; ++i) s->runBlank = isWhiteSpace(text[i]);
  }
  s->open.back()->text.append(text, static_cast<std::size_t>(length));
}

void XMLCALL onCdataStart(void* data) {
  auto* s = static_cast<Stream*>(data);
  s->endRun();
  s->inCdata = true;
}

void XMLCALL onCdataEnd(void* data) {
  auto* s = static_cast<Stream*>(data);
  s->inCdata = false;
  if (!s->open.empty()) s->runStart = s->open.back()->text.size();
  s->runBlank = true;
}

void XMLCALL onComment(void* data, const XML_Char*) {
  static_cast<Stream*>(data)->endRun();
}

void XMLCALL onInstruction(void* data, const XML_Char*, const XML_Char*) {
  static_cast<Stream*>(data)->endRun();
}

}  // namespace

const char* Attribute::name() const {
  return node_->attributes[index_].first.c_str();
}

const char* Attribute::value() const {
  return node_->attributes[index_].second.c_str();
}

Attribute Attribute::next() const {
  return index_ + 1 < node_->attributes.size() ? Attribute(node_, index_ + 1) : Attribute();
}

std::uint64_t Element::id() const {
  return node_->id;
}

const char* Element::tag() const {
  return node_->tag.c_str();
}

std::string Element::text() const {
  while (!node_->ended && node_->document->readMore()) {
  }
  return node_->text;
}

bool Element::hasChildElements() const {
  return static_cast<bool>(firstChild());
}

Element Element::firstChild() const {
  while (node_->firstChild == nullptr && !node_->ended && node_->document->readMore()) {
  }
  return Element(node_->firstChild);
}

Element Element::nextSibling() const {
  if (node_->parent == nullptr) return Element();
  while (node_->next == nullptr && !node_->parent->ended && node_->document->readMore()) {
  }
  return Element(node_->next);
}

Element Element::previousSibling() const {
  return Element(node_->prev);
}

Element Element::parent() const {
  return Element(node_->parent);
}

Attribute Element::firstAttribute() const {
  return node_->attributes.empty() ? Attribute() : Attribute(node_, 0);
}

Element Element::findNext(std::string_view tag) const {
  // Walks in document order without recursion, so that depth costs no stack.
  Element root = *this;
  while (root.parent()) root = root.parent();
  Element at = *this;
  for (;;) {
    Element next = at.firstChild();
    while (!next && at && !(at == root)) {
      next = at.nextSibling();
      if (!next) at = at.parent();
    }
    if (!next) return Element();
    at = next;
    if (tag == at.tag()) return at;
  }
}

int Element::levelsBelow() const {
  // Iterative, so that a deep document costs no stack.
  int deepest = 0;
  int level = 0;
  Element at = *this;
  for (;;) {
    Element child = at.firstChild();
    if (child) {
      at = child;
      deepest = std::max(deepest, ++level);
      continue;
    }
    while (level > 0 && !at.nextSibling()) {
      at = at.parent();
      --level;
    }
    if (level == 0) return deepest;
    at = at.nextSibling();
  }
}

Document::Document() = default;

Document::~Document() {
  reset();
}

void Document::reset() {
  for (Node* n = first_; n != nullptr;) {
    Node* next = n->docNext;
    delete n;
    n = next;
  }
  first_ = last_ = root_ = nullptr;
  for (Node* n : spare_) delete n;
  spare_.clear();
  stream_.reset();
  declaredEncoding_.clear();
  elementsSinceRelease_ = 0;
}

void Document::adopt(Node* node, Node* parent) {
  node->parent = parent;
  if (parent != nullptr) {
    node->prev = parent->lastChild;
    if (parent->lastChild != nullptr) {
      parent->lastChild->next = node;
    } else {
      parent->firstChild = node;
    }
    parent->lastChild = node;
  } else if (root_ == nullptr) {
    root_ = node;
  }
  node->docPrev = last_;
  if (last_ != nullptr) {
    last_->docNext = node;
  } else {
    first_ = node;
  }
  last_ = node;
  ++elementsSinceRelease_;
}

Document::LoadResult Document::load(const std::string& path, const DepthLimit& limit) {
  reset();
  stream_ = std::make_unique<Stream>();
  std::string error;
  if (!stream_->input.openFile(path, error)) {
    stream_.reset();
    LoadResult result;
    result.description = error;
    return result;
  }
  return open(limit);
}

Document::LoadResult Document::parse(std::string_view bytes, const DepthLimit& limit) {
  reset();
  stream_ = std::make_unique<Stream>();
  stream_->input.openBytes(bytes);
  return open(limit);
}

Document::LoadResult Document::open(const DepthLimit& limit) {
  // The first reading: the whole document must be good before any of it is handed out.
  stream_->begin(nullptr, limit);
  while (stream_->step()) {
  }
  LoadResult result;
  if (stream_->failed) {
    result = stream_->fault;
    reset();
    return result;
  }
  if (stream_->tooDeep) {
    result.status = Status::kTooDeep;
    result.description = stream_->deepTag;
    reset();
    return result;
  }
  const std::string encoding = stream_->decoder->wide() ? "" : stream_->decoder->encoding();

  // The second reading builds elements as far as they are asked for.
  if (!stream_->input.rewind()) {
    result.description = std::strerror(errno);
    reset();
    return result;
  }
  stream_->begin(this, {});
  try {
    while (root_ == nullptr && readMore()) {
    }
  } catch (const ReadError& e) {
    result.description = e.what();
    reset();
    return result;
  }
  if (root_ == nullptr) {
    result.status = Status::kNotWellFormed;
    result.description = "nessun elemento";
    reset();
    return result;
  }
  declaredEncoding_ = encoding;
  result.status = Status::kLoaded;
  return result;
}

bool Document::readMore() {
  if (!stream_ || stream_->finished) return false;
  stream_->step();
  if (stream_->failed) {
    throw ReadError("il documento e' cambiato durante la lettura: " + stream_->fault.description);
  }
  return true;
}

Element Document::root() const {
  return Element(root_);
}

void Document::freeNode(Node* node) {
  if (Node* parent = node->parent; parent != nullptr) {
    if (node->prev != nullptr) {
      node->prev->next = node->next;
    } else {
      parent->firstChild = node->next;
    }
    if (node->next != nullptr) {
      node->next->prev = node->prev;
    } else {
      parent->lastChild = node->prev;
    }
  }
  if (node->docPrev != nullptr) {
    node->docPrev->docNext = node->docNext;
  } else {
    first_ = node->docNext;
  }
  if (node->docNext != nullptr) {
    node->docNext->docPrev = node->docPrev;
  } else {
    last_ = node->docPrev;
  }
  if (node == root_) root_ = nullptr;
  // Kept for the elements still to come, with the room their strings have, unless a value
  // was large: the room would stay taken.
  if (spare_.size() >= kSpareNodes || node->text.capacity() > kSpareTextBytes) {
    delete node;
    return;
  }
  node->parent = node->firstChild = node->lastChild = node->prev = node->next = nullptr;
  node->docPrev = node->docNext = nullptr;
  node->ended = false;
  node->mark = 0;
  node->text.clear();
  node->attributes.clear();
  spare_.push_back(node);
}

Node* Document::newNode() {
  if (spare_.empty()) {
    auto* node = new Node;
    node->document = this;
    return node;
  }
  Node* node = spare_.back();
  spare_.pop_back();
  return node;
}

void Document::release(const Element& from, const std::vector<Element>& held) {
  if (!from) return;
  ++mark_;
  auto keep = [this](Node* n) {
    for (; n != nullptr && n->mark != mark_; n = n->parent) n->mark = mark_;
  };
  keep(from.node_);
  for (const Element& e : held) keep(e.node_);
  // Backwards, so that descendants go before their ancestors. What follows `from` is all kept:
  // the walk has not passed it yet.
  for (Node* n = from.node_->docPrev; n != nullptr;) {
    Node* before = n->docPrev;
    if (n->mark != mark_) freeNode(n);
    n = before;
  }
  elementsSinceRelease_ = 0;
}

}  // namespace xml
