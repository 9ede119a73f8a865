// The layer's value containers, shaped like CEF's: CefListValue,
// CefDictionaryValue and CefBinaryValue. Reads of the wrong type give false,
// 0, "" or null. A container set into another is moved in when it is not
// owned (the caller's reference becomes invalid) and copied when it is.
// Like CEF's, one value object is not meant for concurrent use.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "platform/cef/cef_base.h"

enum cef_value_type_t {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
};
using CefValueType = cef_value_type_t;

namespace cef_layer {

struct ListData;
struct DictData;
struct BinaryData {
  std::vector<unsigned char> bytes;
};

// One element of a list or dictionary.
struct ValueNode {
  std::variant<std::monostate, bool, int, double, std::u16string,
               std::shared_ptr<BinaryData>, std::shared_ptr<DictData>,
               std::shared_ptr<ListData>>
      v;
  CefValueType type() const;
  // A copy that shares nothing with this one.
  ValueNode DeepCopy() const;
};

struct ListData {
  std::vector<ValueNode> items;
};
struct DictData {
  std::map<std::u16string, ValueNode> items;
};

// The shared state of one container object: whether it still names its data
// (false once moved into another container or its parent went away), whether
// another container owns the data, and whether it may be changed.
struct ValueState {
  bool valid = true;
  bool owned = false;
  bool read_only = false;
};

}  // namespace cef_layer

class CefBinaryValue : public CefBase {
 public:
  static CefRefPtr<CefBinaryValue> Create(const void* data, size_t data_size);

  bool IsValid();
  bool IsOwned();
  CefRefPtr<CefBinaryValue> Copy();
  size_t GetSize();
  // Copies at most `buffer_size` bytes from `data_offset`; the number copied.
  size_t GetData(void* buffer, size_t buffer_size, size_t data_offset);

  // Internal.
  CefBinaryValue(std::shared_ptr<cef_layer::BinaryData> data,
                 std::shared_ptr<cef_layer::ValueState> state);
  const std::shared_ptr<cef_layer::BinaryData>& data() const { return data_; }
  const std::shared_ptr<cef_layer::ValueState>& state() const { return state_; }

 private:
  std::shared_ptr<cef_layer::BinaryData> data_;
  std::shared_ptr<cef_layer::ValueState> state_;
  IMPLEMENT_REFCOUNTING(CefBinaryValue);
};

class CefListValue;

class CefDictionaryValue : public CefBase {
 public:
  typedef std::vector<CefString> KeyList;
  static CefRefPtr<CefDictionaryValue> Create();

  bool IsValid();
  bool IsOwned();
  bool IsReadOnly();
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children);
  size_t GetSize();
  bool Clear();
  bool HasKey(const CefString& key);
  bool GetKeys(KeyList& keys);
  bool Remove(const CefString& key);
  CefValueType GetType(const CefString& key);
  bool GetBool(const CefString& key);
  int GetInt(const CefString& key);
  double GetDouble(const CefString& key);
  CefString GetString(const CefString& key);
  CefRefPtr<CefBinaryValue> GetBinary(const CefString& key);
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key);
  CefRefPtr<CefListValue> GetList(const CefString& key);
  bool SetNull(const CefString& key);
  bool SetBool(const CefString& key, bool value);
  bool SetInt(const CefString& key, int value);
  bool SetDouble(const CefString& key, double value);
  bool SetString(const CefString& key, const CefString& value);
  bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value);
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value);

  // Internal.
  CefDictionaryValue(std::shared_ptr<cef_layer::DictData> data,
                     std::shared_ptr<cef_layer::ValueState> state);
  const std::shared_ptr<cef_layer::DictData>& data() const { return data_; }
  const std::shared_ptr<cef_layer::ValueState>& state() const { return state_; }

 private:
  const cef_layer::ValueNode* Find(const CefString& key);
  bool Put(const CefString& key, cef_layer::ValueNode node);
  bool Writable();

  std::shared_ptr<cef_layer::DictData> data_;
  std::shared_ptr<cef_layer::ValueState> state_;
  IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};

class CefListValue : public CefBase {
 public:
  static CefRefPtr<CefListValue> Create();

  bool IsValid();
  bool IsOwned();
  bool IsReadOnly();
  CefRefPtr<CefListValue> Copy();
  // Grows with null elements or shrinks to `size`.
  bool SetSize(size_t size);
  size_t GetSize();
  bool Clear();
  bool Remove(int index);
  CefValueType GetType(int index);
  bool GetBool(int index);
  int GetInt(int index);
  double GetDouble(int index);
  CefString GetString(int index);
  CefRefPtr<CefBinaryValue> GetBinary(int index);
  CefRefPtr<CefDictionaryValue> GetDictionary(int index);
  CefRefPtr<CefListValue> GetList(int index);
  // Setting past the end grows the list with null elements.
  bool SetNull(int index);
  bool SetBool(int index, bool value);
  bool SetInt(int index, int value);
  bool SetDouble(int index, double value);
  bool SetString(int index, const CefString& value);
  bool SetBinary(int index, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(int index, CefRefPtr<CefDictionaryValue> value);
  bool SetList(int index, CefRefPtr<CefListValue> value);

  // Internal.
  CefListValue(std::shared_ptr<cef_layer::ListData> data,
               std::shared_ptr<cef_layer::ValueState> state);
  const std::shared_ptr<cef_layer::ListData>& data() const { return data_; }
  const std::shared_ptr<cef_layer::ValueState>& state() const { return state_; }

 private:
  const cef_layer::ValueNode* At(int index);
  bool Put(int index, cef_layer::ValueNode node);
  bool Writable();

  std::shared_ptr<cef_layer::ListData> data_;
  std::shared_ptr<cef_layer::ValueState> state_;
  IMPLEMENT_REFCOUNTING(CefListValue);
};

namespace cef_layer {
// A copy of `list` that shares nothing with it, marked read-only when asked:
// what crosses between the two sides of the layer.
CefRefPtr<CefListValue> CopyList(CefRefPtr<CefListValue> list, bool read_only);
}  // namespace cef_layer
