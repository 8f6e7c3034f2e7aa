/*
 * Holds a job as a tree of bags, each with typed named values and child bags, and converts it to
 * and from XML. Reading loads an XmlDocument, and FromDocument has ReadBag check and build the
 * tree recursively; writing runs WriteBag over the tree and saves the text through a temporary
 * file. The getters report a missing name or wrong type by returning false and leave the output
 * alone.
 */
#include "platform/media/RealJob.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/win32/WideChar.h"
#include "platform/xml/XmlDocument.h"

namespace rp {

const Value* Bag::Find(const std::string& name) const {
  for (const auto& [key, value] : props)
    if (key == name) return &value;
  return nullptr;
}

bool Bag::GetString(const std::string& name, std::string* out) const {
  const Value* v = Find(name);
  if (!v || v->type != ValueType::kString) return false;
  *out = v->text;
  return true;
}

bool Bag::GetBool(const std::string& name, bool* out) const {
  const Value* v = Find(name);
  if (!v || v->type != ValueType::kBool) return false;
  *out = v->flag;
  return true;
}

bool Bag::GetDouble(const std::string& name, double* out) const {
  const Value* v = Find(name);
  // A whole number also serves as a double, so a value stored as uint 25 reads as 25.0. GetUInt
  // does not convert the other way.
  if (!v) return false;
  if (v->type == ValueType::kDouble) *out = v->number;
  else if (v->type == ValueType::kUInt) *out = v->count;
  else return false;
  return true;
}

bool Bag::GetUInt(const std::string& name, uint32_t* out) const {
  const Value* v = Find(name);
  if (!v || v->type != ValueType::kUInt) return false;
  *out = v->count;
  return true;
}

namespace {

// Finds the named value or appends an empty one. Setting an existing name therefore keeps its
// place, and with it the order in the written file.
Value& Slot(Bag* bag, const std::string& name) {
  for (auto& [key, value] : bag->props)
    if (key == name) return value;
  bag->props.emplace_back(name, Value{});
  return bag->props.back().second;
}

}  // namespace

void Bag::SetString(const std::string& name, std::string text) {
  Value& v = Slot(this, name);
  // Starting from a fresh Value clears what an earlier value of another type left behind. The
  // other setters do the same before setting their type.
  v = Value{};
  v.text = std::move(text);
}

void Bag::SetBool(const std::string& name, bool flag) {
  Value& v = Slot(this, name);
  v = Value{};
  v.type = ValueType::kBool;
  v.flag = flag;
}

void Bag::SetDouble(const std::string& name, double number) {
  Value& v = Slot(this, name);
  v = Value{};
  v.type = ValueType::kDouble;
  v.number = number;
}

void Bag::SetUInt(const std::string& name, uint32_t count) {
  Value& v = Slot(this, name);
  v = Value{};
  v.type = ValueType::kUInt;
  v.count = count;
}

bool Bag::Remove(const std::string& name) {
  for (auto it = props.begin(); it != props.end(); ++it) {
    if (it->first == name) {
      props.erase(it);
      return true;
    }
  }
  return false;
}

// The pointers lead into children, not to copies: changes made through them change the job, and
// they should not be kept once children is altered.
std::vector<Bag*> Bag::Children(const std::string& kind) {
  std::vector<Bag*> out;
  for (Bag& b : children)
    if (b.kind == kind) out.push_back(&b);
  return out;
}

std::vector<const Bag*> Bag::Children(const std::string& kind) const {
  std::vector<const Bag*> out;
  for (const Bag& b : children)
    if (b.kind == kind) out.push_back(&b);
  return out;
}

Bag* Bag::First(const std::string& kind) {
  for (Bag& b : children)
    if (b.kind == kind) return &b;
  return nullptr;
}

const Bag* Bag::First(const std::string& kind) const {
  for (const Bag& b : children)
    if (b.kind == kind) return &b;
  return nullptr;
}

Bag& Bag::Add(const std::string& kind) {
  children.push_back(Bag{kind, {}, {}});
  return children.back();
}

namespace {

const char* TypeName(ValueType t) {
  switch (t) {
    case ValueType::kString: return "string";
    case ValueType::kBool: return "bool";
    case ValueType::kDouble: return "double";
    case ValueType::kUInt: return "uint";
  }
  return "string";
}

// These four element names are reserved for values, so a child bag of such a kind would be read
// back as a value.
bool IsValueElement(const std::string& name, ValueType* type) {
  for (ValueType t : {ValueType::kString, ValueType::kBool, ValueType::kDouble, ValueType::kUInt}) {
    if (name == TypeName(t)) {
      *type = t;
      return true;
    }
  }
  return false;
}

// Accepts 1 to 64 ASCII letters, digits and underscores, not starting with a digit. WriteBag
// writes names unescaped, so names set in code must keep to this too.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return !(name[0] >= '0' && name[0] <= '9');
}

HRESULT ReadBag(const XmlDocument::Element& e, int depth, size_t* count, Bag* bag) {
  // Depth bounds the recursion, while count is shared by all levels and bounds the bags of the
  // whole document.
  if (depth > kMaxJobDepth || ++*count > kMaxJobBags || !ValidName(e.name)) return E_FAIL;
  bag->kind = e.name;
  for (const XmlDocument::Element& child : e.children) {
    ValueType type;
    if (!IsValueElement(child.name, &type)) {
      Bag sub;
      HRESULT hr = ReadBag(child, depth + 1, count, &sub);
      if (FAILED(hr)) return hr;
      bag->children.push_back(std::move(sub));
      continue;
    }
    const std::u16string* name = child.Attribute("name");
    if (!name || !child.children.empty()) return E_FAIL;
    const std::string key = Utf16ToUtf8(*name);
    // A repeated name is an error rather than an overwrite.
    if (!ValidName(key) || bag->Find(key)) return E_FAIL;
    const std::string text = Utf16ToUtf8(child.text);
    const char* first = text.data();
    const char* last = first + text.size();
    switch (type) {
      case ValueType::kString: bag->SetString(key, text); break;
      case ValueType::kBool:
        if (text != "true" && text != "false") return E_FAIL;
        bag->SetBool(key, text == "true");
        break;
      case ValueType::kDouble: {
        double d = 0;
        const auto r = std::from_chars(first, last, d);
        // The number must fill the whole text: "12px" and " 12" fail, and d != d turns away NaN.
        if (text.empty() || r.ec != std::errc() || r.ptr != last || d != d) return E_FAIL;
        bag->SetDouble(key, d);
        break;
      }
      case ValueType::kUInt: {
        uint32_t n = 0;
        const auto r = std::from_chars(first, last, n);
        // A minus sign or a value above 4294967295 fails as well.
        if (text.empty() || r.ec != std::errc() || r.ptr != last) return E_FAIL;
        bag->SetUInt(key, n);
        break;
      }
    }
  }
  return S_OK;
}

void Escape(const std::string& text, std::string* out) {
  for (char c : text) {
    switch (c) {
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '&': *out += "&amp;"; break;
      case '"': *out += "&quot;"; break;
      // XML readers turn a bare carriage return into a line feed, so it is written as a reference
      // to survive reading back.
      case '\r': *out += "&#13;"; break;
      default:
        // XML holds no other control characters.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') *out += c;
    }
  }
}

// Values come before child bags whatever their order in a file that was read. Each value stays on
// one line, as added line breaks would become part of its text.
void WriteBag(const Bag& bag, int depth, std::string* out) {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  *out += indent + "<" + bag.kind + ">\n";
  for (const auto& [name, v] : bag.props) {
    *out += indent + "  <" + TypeName(v.type) + " name=\"" + name + "\">";
    char buffer[64];
    switch (v.type) {
      case ValueType::kString: Escape(v.text, out); break;
      case ValueType::kBool: *out += v.flag ? "true" : "false"; break;
      case ValueType::kDouble: {
        // Gives the shortest digits that read back as the same double, which fit the buffer
        // easily.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.number);
        out->append(buffer, r.ptr);
        break;
      }
      case ValueType::kUInt: {
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.count);
        out->append(buffer, r.ptr);
        break;
      }
    }
    *out += std::string("</") + TypeName(v.type) + ">\n";
  }
  for (const Bag& child : bag.children) WriteBag(child, depth + 1, out);
  *out += indent + "</" + bag.kind + ">\n";
}

}  // namespace

namespace {

HRESULT FromDocument(const XmlDocument& doc, Bag* job) {
  if (!doc.Root() || doc.Root()->name != "job") return E_FAIL;
  // Parsing goes into a local bag, so a failure halfway leaves the caller's job as it was.
  Bag parsed;
  size_t bags = 0;
  const HRESULT hr = ReadBag(*doc.Root(), 0, &bags, &parsed);
  if (FAILED(hr)) return hr;
  *job = std::move(parsed);
  return S_OK;
}

}  // namespace

HRESULT ParseJob(const char* bytes, size_t count, Bag* job) {
  if (!job) return E_POINTER;
  XmlDocument doc;
  const HRESULT hr = doc.LoadBytes(bytes, count);
  return FAILED(hr) ? hr : FromDocument(doc, job);
}

HRESULT ReadJobFile(const std::string& path, Bag* job) {
  if (!job) return E_POINTER;
  XmlDocument doc;
  const HRESULT hr = doc.LoadFile(path);
  return FAILED(hr) ? hr : FromDocument(doc, job);
}

std::string FormatJob(const Bag& job) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  WriteBag(job, 0, &out);
  return out;
}

HRESULT WriteJobFile(const std::string& path, const Bag& job) {
  const std::string text = FormatJob(job);
  // The temporary file sits beside the target, so the rename stays in one directory and the old
  // job remains whole until the new text is complete.
  const std::string temp = path + ".saving~";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    if (!file) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.flush();
    // Checked after the flush, since a full disk may show up only when the buffered text is
    // written out.
    if (!file) {
      file.close();
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
  }
  std::error_code ec;
  // The block above has closed the stream by now, so the complete file is what takes the target's
  // name.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }
  return S_OK;
}

}  // namespace rp
