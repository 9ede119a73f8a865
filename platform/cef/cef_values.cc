/*
 * Implements the list, dictionary and binary containers as thin objects over shared data plus a
 * shared ValueState flag block. Child getters wrap the same data with a fresh state marked owned,
 * so edits through a child show in its parent. Setting a container into another either takes its
 * data (unowned: the caller's state is invalidated) or deep-copies it (owned), after a
 * reachability check that refuses sets which would make a container hold itself. Reads go through
 * Find or At, which return null for an invalid object or a missing entry, so the typed getters
 * fall back to false, 0, 0.0, "" or null.
 */
#include "platform/cef/cef_values.h"

#include <algorithm>
#include <cstring>

namespace cef_layer {
namespace {

// The state given to a child view: owned, so setting the child elsewhere deep-copies rather than
// steals the parent's data, and read-only when the parent is, so a read-only parent cannot be
// changed through its children.
std::shared_ptr<ValueState> OwnedState(const std::shared_ptr<ValueState>& parent) {
  auto state = std::make_shared<ValueState>();
  state->owned = true;
  state->read_only = parent->read_only;
  return state;
}

// True when `target` is reachable from `node`: setting the node into the
// target would make a container hold itself.
bool Contains(const ValueNode& node, const void* target) {
  // Compares the shared data pointers, so two objects wrapping the same data count as the same
  // container. Example: dictionary D holds list L; setting D into L passes L's data as target, the
  // walk over D reaches L's data, and the set is refused.
  if (auto* list = std::get_if<std::shared_ptr<ListData>>(&node.v)) {
    if (list->get() == target) return true;
    for (const auto& item : (*list)->items)
      if (Contains(item, target)) return true;
  } else if (auto* dict = std::get_if<std::shared_ptr<DictData>>(&node.v)) {
    if (dict->get() == target) return true;
    for (const auto& [key, item] : (*dict)->items)
      if (Contains(item, target)) return true;
  }
  return false;
}

// The node a container value becomes when set into another: its data moved
// in when unowned (the caller's object is invalidated), else a deep copy.
template <typename Data, typename Object>
bool TakeContainer(CefRefPtr<Object> value, const void* target, ValueNode* out) {
  // A null or invalidated value is refused before anything is touched.
  if (!value || !value->state()->valid) return false;
  ValueNode node;
  // The node shares the value's live data without copying, so the cycle check walks exactly what
  // would be inserted.
  node.v = value->data();
  // Checked before the move or copy, so a refused set leaves the caller's object valid.
  if (Contains(node, target)) return false;
  // Owned data still belongs to another container; a deep copy leaves that container unchanged.
  if (value->state()->owned) {
    *out = node.DeepCopy();
  } else {
    *out = std::move(node);
    // The data now lives in the target; every object sharing this state stops reading or editing
    // it.
    value->state()->valid = false;
  }
  return true;
}

}  // namespace

// The case numbers follow the order of the alternatives in ValueNode's variant; reordering that
// variant means updating this switch.
CefValueType ValueNode::type() const {
  switch (v.index()) {
    case 0: return VTYPE_NULL;
    case 1: return VTYPE_BOOL;
    case 2: return VTYPE_INT;
    case 3: return VTYPE_DOUBLE;
    case 4: return VTYPE_STRING;
    case 5: return VTYPE_BINARY;
    case 6: return VTYPE_DICTIONARY;
    case 7: return VTYPE_LIST;
  }
  // Reached only when the variant is valueless, whose index is variant_npos.
  return VTYPE_INVALID;
}

// Containers are rebuilt element by element and binary bytes are copied into new storage; scalars
// and strings are copied by value in the last branch.
ValueNode ValueNode::DeepCopy() const {
  ValueNode copy;
  if (auto* list = std::get_if<std::shared_ptr<ListData>>(&v)) {
    auto data = std::make_shared<ListData>();
    data->items.reserve((*list)->items.size());
    for (const auto& item : (*list)->items) data->items.push_back(item.DeepCopy());
    copy.v = data;
  } else if (auto* dict = std::get_if<std::shared_ptr<DictData>>(&v)) {
    auto data = std::make_shared<DictData>();
    for (const auto& [key, item] : (*dict)->items) data->items.emplace(key, item.DeepCopy());
    copy.v = data;
  } else if (auto* binary = std::get_if<std::shared_ptr<BinaryData>>(&v)) {
    copy.v = std::make_shared<BinaryData>(**binary);
  } else {
    copy.v = v;
  }
  return copy;
}

// The copy gets a fresh unowned state, so it can later be moved into another container instead of
// copied again.
CefRefPtr<CefListValue> CopyList(CefRefPtr<CefListValue> list, bool read_only) {
  auto state = std::make_shared<ValueState>();
  state->read_only = read_only;
  // A null or invalid source gives an empty list rather than null.
  if (!list || !list->IsValid())
    return new CefListValue(std::make_shared<ListData>(), state);
  ValueNode node;
  // Wrapping the list's data in a node reuses DeepCopy; std::get cannot fail because the copy of a
  // list node is a list node.
  node.v = list->data();
  return new CefListValue(std::get<std::shared_ptr<ListData>>(node.DeepCopy().v), state);
}

}  // namespace cef_layer

using cef_layer::BinaryData;
using cef_layer::DictData;
using cef_layer::ListData;
using cef_layer::ValueNode;
using cef_layer::ValueState;

// ---- CefBinaryValue ----

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t data_size) {
  // Null data or zero size gives null, never an empty binary value.
  if (!data || data_size == 0) return nullptr;
  auto bytes = std::make_shared<BinaryData>();
  const auto* p = static_cast<const unsigned char*>(data);
  bytes->bytes.assign(p, p + data_size);
  return new CefBinaryValue(bytes, std::make_shared<ValueState>());
}

CefBinaryValue::CefBinaryValue(std::shared_ptr<BinaryData> data,
                               std::shared_ptr<ValueState> state)
    : data_(std::move(data)), state_(std::move(state)) {}

bool CefBinaryValue::IsValid() { return state_->valid; }
bool CefBinaryValue::IsOwned() { return state_->valid && state_->owned; }

CefRefPtr<CefBinaryValue> CefBinaryValue::Copy() {
  // The copy gets its own unowned state even when this object is owned.
  if (!state_->valid) return nullptr;
  return new CefBinaryValue(std::make_shared<BinaryData>(*data_),
                            std::make_shared<ValueState>());
}

size_t CefBinaryValue::GetSize() { return state_->valid ? data_->bytes.size() : 0; }

size_t CefBinaryValue::GetData(void* buffer, size_t buffer_size, size_t data_offset) {
  // An offset at or past the end copies nothing. Example: 10 bytes, offset 4, buffer of 100 gives
  // n = 6.
  if (!state_->valid || !buffer || data_offset >= data_->bytes.size()) return 0;
  size_t n = std::min(buffer_size, data_->bytes.size() - data_offset);
  std::memcpy(buffer, data_->bytes.data() + data_offset, n);
  return n;
}

// ---- CefDictionaryValue ----

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
  return new CefDictionaryValue(std::make_shared<DictData>(), std::make_shared<ValueState>());
}

CefDictionaryValue::CefDictionaryValue(std::shared_ptr<DictData> data,
                                       std::shared_ptr<ValueState> state)
    : data_(std::move(data)), state_(std::move(state)) {}

bool CefDictionaryValue::IsValid() { return state_->valid; }
bool CefDictionaryValue::IsOwned() { return state_->valid && state_->owned; }
// An invalidated dictionary reports read-only, matching Writable, which every mutator checks
// first.
bool CefDictionaryValue::IsReadOnly() { return !state_->valid || state_->read_only; }
bool CefDictionaryValue::Writable() { return state_->valid && !state_->read_only; }

// Only direct entries are filtered. Example: {"a": [], "b": {"c": []}} loses "a" but keeps "b",
// whose one entry is an empty list.
CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(bool exclude_empty_children) {
  if (!state_->valid) return nullptr;
  ValueNode node;
  node.v = data_;
  auto copy = std::get<std::shared_ptr<DictData>>(node.DeepCopy().v);
  if (exclude_empty_children) {
    std::erase_if(copy->items, [](const auto& entry) {
      if (auto* l = std::get_if<std::shared_ptr<ListData>>(&entry.second.v))
        return (*l)->items.empty();
      if (auto* d = std::get_if<std::shared_ptr<DictData>>(&entry.second.v))
        return (*d)->items.empty();
      return false;
    });
  }
  return new CefDictionaryValue(copy, std::make_shared<ValueState>());
}

size_t CefDictionaryValue::GetSize() { return state_->valid ? data_->items.size() : 0; }

// Clears the shared data, so every other object wrapping it, parent or child view, sees it empty.
bool CefDictionaryValue::Clear() {
  if (!Writable()) return false;
  data_->items.clear();
  return true;
}

bool CefDictionaryValue::HasKey(const CefString& key) { return Find(key) != nullptr; }

// Appends without clearing `keys`; keys come out in the map's order, sorted by UTF-16 code units.
bool CefDictionaryValue::GetKeys(KeyList& keys) {
  if (!state_->valid) return false;
  for (const auto& entry : data_->items) keys.push_back(CefString(entry.first));
  return true;
}

bool CefDictionaryValue::Remove(const CefString& key) {
  if (!Writable()) return false;
  // False when the key was absent.
  return data_->items.erase(key.ToString16()) > 0;
}

const ValueNode* CefDictionaryValue::Find(const CefString& key) {
  if (!state_->valid) return nullptr;
  auto it = data_->items.find(key.ToString16());
  return it == data_->items.end() ? nullptr : &it->second;
}

bool CefDictionaryValue::Put(const CefString& key, ValueNode node) {
  if (!Writable()) return false;
  // Replaces any existing entry; objects already wrapping the old child's data keep it alive but
  // no longer reach this dictionary through it.
  data_->items[key.ToString16()] = std::move(node);
  return true;
}

CefValueType CefDictionaryValue::GetType(const CefString& key) {
  const ValueNode* node = Find(key);
  return node ? node->type() : VTYPE_INVALID;
}

bool CefDictionaryValue::GetBool(const CefString& key) {
  const ValueNode* node = Find(key);
  const bool* b = node ? std::get_if<bool>(&node->v) : nullptr;
  return b ? *b : false;
}

// No conversion between types: GetInt on a double entry gives 0.
int CefDictionaryValue::GetInt(const CefString& key) {
  const ValueNode* node = Find(key);
  const int* i = node ? std::get_if<int>(&node->v) : nullptr;
  return i ? *i : 0;
}

double CefDictionaryValue::GetDouble(const CefString& key) {
  const ValueNode* node = Find(key);
  const double* d = node ? std::get_if<double>(&node->v) : nullptr;
  return d ? *d : 0.0;
}

CefString CefDictionaryValue::GetString(const CefString& key) {
  const ValueNode* node = Find(key);
  const std::u16string* s = node ? std::get_if<std::u16string>(&node->v) : nullptr;
  return s ? CefString(*s) : CefString();
}

CefRefPtr<CefBinaryValue> CefDictionaryValue::GetBinary(const CefString& key) {
  const ValueNode* node = Find(key);
  auto* b = node ? std::get_if<std::shared_ptr<BinaryData>>(&node->v) : nullptr;
  // The result wraps the same bytes as the entry, not a copy.
  return b ? new CefBinaryValue(*b, cef_layer::OwnedState(state_)) : nullptr;
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const CefString& key) {
  const ValueNode* node = Find(key);
  auto* d = node ? std::get_if<std::shared_ptr<DictData>>(&node->v) : nullptr;
  // Changes made through the returned dictionary change this entry in place.
  return d ? new CefDictionaryValue(*d, cef_layer::OwnedState(state_)) : nullptr;
}

CefRefPtr<CefListValue> CefDictionaryValue::GetList(const CefString& key) {
  const ValueNode* node = Find(key);
  auto* l = node ? std::get_if<std::shared_ptr<ListData>>(&node->v) : nullptr;
  return l ? new CefListValue(*l, cef_layer::OwnedState(state_)) : nullptr;
}

bool CefDictionaryValue::SetNull(const CefString& key) { return Put(key, ValueNode{}); }
bool CefDictionaryValue::SetBool(const CefString& key, bool value) { return Put(key, ValueNode{value}); }
bool CefDictionaryValue::SetInt(const CefString& key, int value) { return Put(key, ValueNode{value}); }
bool CefDictionaryValue::SetDouble(const CefString& key, double value) { return Put(key, ValueNode{value}); }
bool CefDictionaryValue::SetString(const CefString& key, const CefString& value) {
  return Put(key, ValueNode{value.ToString16()});
}

bool CefDictionaryValue::SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) {
  // A binary value holds no containers, so no cycle check is needed; an owned value's bytes are
  // copied, an unowned one is taken and invalidated.
  if (!Writable() || !value || !value->IsValid()) return false;
  ValueNode node;
  if (value->IsOwned()) {
    node.v = std::make_shared<BinaryData>(*value->data());
  } else {
    node.v = value->data();
    value->state()->valid = false;
  }
  return Put(key, std::move(node));
}

bool CefDictionaryValue::SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) {
  ValueNode node;
  // Writable is tested first so that a set refused on a read-only or invalid dictionary never
  // invalidates `value`.
  if (!Writable() || !cef_layer::TakeContainer<DictData>(value, data_.get(), &node)) return false;
  return Put(key, std::move(node));
}

bool CefDictionaryValue::SetList(const CefString& key, CefRefPtr<CefListValue> value) {
  ValueNode node;
  if (!Writable() || !cef_layer::TakeContainer<ListData>(value, data_.get(), &node)) return false;
  return Put(key, std::move(node));
}

// ---- CefListValue ----

CefRefPtr<CefListValue> CefListValue::Create() {
  return new CefListValue(std::make_shared<ListData>(), std::make_shared<ValueState>());
}

CefListValue::CefListValue(std::shared_ptr<ListData> data, std::shared_ptr<ValueState> state)
    : data_(std::move(data)), state_(std::move(state)) {}

bool CefListValue::IsValid() { return state_->valid; }
bool CefListValue::IsOwned() { return state_->valid && state_->owned; }
bool CefListValue::IsReadOnly() { return !state_->valid || state_->read_only; }
bool CefListValue::Writable() { return state_->valid && !state_->read_only; }

// An invalid list gives null here, even though CopyList would give an empty list.
CefRefPtr<CefListValue> CefListValue::Copy() {
  if (!state_->valid) return nullptr;
  return cef_layer::CopyList(this, false);
}

// New elements are default nodes, which read as VTYPE_NULL.
bool CefListValue::SetSize(size_t size) {
  if (!Writable()) return false;
  data_->items.resize(size);
  return true;
}

size_t CefListValue::GetSize() { return state_->valid ? data_->items.size() : 0; }

bool CefListValue::Clear() {
  if (!Writable()) return false;
  data_->items.clear();
  return true;
}

bool CefListValue::Remove(int index) {
  // Later elements shift down by one, so their indexes change.
  if (!Writable() || index < 0 || static_cast<size_t>(index) >= data_->items.size()) return false;
  data_->items.erase(data_->items.begin() + index);
  return true;
}

const ValueNode* CefListValue::At(int index) {
  if (!state_->valid || index < 0 || static_cast<size_t>(index) >= data_->items.size())
    return nullptr;
  return &data_->items[index];
}

bool CefListValue::Put(int index, ValueNode node) {
  if (!Writable() || index < 0) return false;
  // Example: setting index 5 on a list of 2 resizes to 6; indexes 2 to 4 become null.
  if (static_cast<size_t>(index) >= data_->items.size()) data_->items.resize(index + 1);
  data_->items[index] = std::move(node);
  return true;
}

CefValueType CefListValue::GetType(int index) {
  const ValueNode* node = At(index);
  return node ? node->type() : VTYPE_INVALID;
}

bool CefListValue::GetBool(int index) {
  const ValueNode* node = At(index);
  const bool* b = node ? std::get_if<bool>(&node->v) : nullptr;
  return b ? *b : false;
}

int CefListValue::GetInt(int index) {
  const ValueNode* node = At(index);
  const int* i = node ? std::get_if<int>(&node->v) : nullptr;
  return i ? *i : 0;
}

double CefListValue::GetDouble(int index) {
  const ValueNode* node = At(index);
  const double* d = node ? std::get_if<double>(&node->v) : nullptr;
  return d ? *d : 0.0;
}

CefString CefListValue::GetString(int index) {
  const ValueNode* node = At(index);
  const std::u16string* s = node ? std::get_if<std::u16string>(&node->v) : nullptr;
  return s ? CefString(*s) : CefString();
}

CefRefPtr<CefBinaryValue> CefListValue::GetBinary(int index) {
  const ValueNode* node = At(index);
  auto* b = node ? std::get_if<std::shared_ptr<BinaryData>>(&node->v) : nullptr;
  return b ? new CefBinaryValue(*b, cef_layer::OwnedState(state_)) : nullptr;
}

CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(int index) {
  const ValueNode* node = At(index);
  auto* d = node ? std::get_if<std::shared_ptr<DictData>>(&node->v) : nullptr;
  return d ? new CefDictionaryValue(*d, cef_layer::OwnedState(state_)) : nullptr;
}

CefRefPtr<CefListValue> CefListValue::GetList(int index) {
  const ValueNode* node = At(index);
  auto* l = node ? std::get_if<std::shared_ptr<ListData>>(&node->v) : nullptr;
  return l ? new CefListValue(*l, cef_layer::OwnedState(state_)) : nullptr;
}

bool CefListValue::SetNull(int index) { return Put(index, ValueNode{}); }
bool CefListValue::SetBool(int index, bool value) { return Put(index, ValueNode{value}); }
bool CefListValue::SetInt(int index, int value) { return Put(index, ValueNode{value}); }
bool CefListValue::SetDouble(int index, double value) { return Put(index, ValueNode{value}); }
bool CefListValue::SetString(int index, const CefString& value) {
  return Put(index, ValueNode{value.ToString16()});
}

bool CefListValue::SetBinary(int index, CefRefPtr<CefBinaryValue> value) {
  if (!Writable() || !value || !value->IsValid()) return false;
  ValueNode node;
  if (value->IsOwned()) {
    node.v = std::make_shared<BinaryData>(*value->data());
  } else {
    node.v = value->data();
    value->state()->valid = false;
  }
  return Put(index, std::move(node));
}

bool CefListValue::SetDictionary(int index, CefRefPtr<CefDictionaryValue> value) {
  ValueNode node;
  // The negative index is refused before TakeContainer, otherwise `value` would be invalidated and
  // then rejected by Put.
  if (!Writable() || index < 0 ||
      !cef_layer::TakeContainer<DictData>(value, data_.get(), &node))
    return false;
  return Put(index, std::move(node));
}

bool CefListValue::SetList(int index, CefRefPtr<CefListValue> value) {
  ValueNode node;
  // Same order as in SetDictionary: every check that could refuse the set runs before the value's
  // data is taken.
  if (!Writable() || index < 0 ||
      !cef_layer::TakeContainer<ListData>(value, data_.get(), &node))
    return false;
  return Put(index, std::move(node));
}
