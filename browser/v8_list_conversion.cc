/*
 * Converts values between page arrays and process-message lists in both directions, one element at
 * a time through SetListValueAt and SetArrayValueAt, which recurse into nested arrays or lists
 * through the Copy...At helpers. Each call carries the depth of the list being filled, starting at
 * 1 in the public functions, and a nested element is made only while that depth is below
 * kMaxBridgeListDepth.
 */
#include "browser/v8_list_conversion.h"

namespace {

// Declared ahead because it and SetListValueAt call each other for nested arrays.
void CopyV8ArrayToListAt(CefRefPtr<CefV8Value> source, CefRefPtr<CefListValue> target, int depth);

// `depth` is the nesting level of the list that receives the value (1 for
// the message's own argument list).
void SetListValueAt(CefRefPtr<CefListValue> list, int index, CefRefPtr<CefV8Value> value,
                    int depth) {
  if (!value) {
    list->SetNull(index);
  } else if (value->IsArray()) {
    // Depth 1 is the argument list, so arrays become lists down to the list filled at depth 64; an
    // array element inside that one, as in an array that contains itself, becomes null and the
    // recursion stops.
    if (depth >= kMaxBridgeListDepth) {
      list->SetNull(index);
      return;
    }
    CefRefPtr<CefListValue> nested = CefListValue::Create();
    CopyV8ArrayToListAt(value, nested, depth + 1);
    list->SetList(index, nested);
  } else if (value->IsString()) {
    list->SetString(index, value->GetStringValue());
  } else if (value->IsBool()) {
    list->SetBool(index, value->GetBoolValue());
  } else if (value->IsInt()) {
    // Tested before IsDouble so that an integral number fitting 32 bits travels as an integer; 1.5
    // reaches the double branch.
    list->SetInt(index, value->GetIntValue());
  } else if (value->IsDouble()) {
    list->SetDouble(index, value->GetDoubleValue());
  } else {
    list->SetNull(index);
  }
}

void CopyV8ArrayToListAt(CefRefPtr<CefV8Value> source, CefRefPtr<CefListValue> target, int depth) {
  // A non-array source leaves target unchanged.
  if (!source || !target || !source->IsArray()) return;
  int length = source->GetArrayLength();
  // Sized first so that every index written below already exists.
  target->SetSize(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) SetListValueAt(target, i, source->GetValue(i), depth);
}

void CopyListToV8ArrayAt(CefRefPtr<CefListValue> source, CefRefPtr<CefV8Value> target, int depth);

void SetArrayValueAt(CefRefPtr<CefV8Value> array, int index, CefRefPtr<CefListValue> list,
                     int depth) {
  switch (list->GetType(index)) {
    case VTYPE_BOOL:
      array->SetValue(index, CefV8Value::CreateBool(list->GetBool(index)));
      break;
    case VTYPE_INT:
      array->SetValue(index, CefV8Value::CreateInt(list->GetInt(index)));
      break;
    case VTYPE_DOUBLE:
      array->SetValue(index, CefV8Value::CreateDouble(list->GetDouble(index)));
      break;
    case VTYPE_STRING:
      array->SetValue(index, CefV8Value::CreateString(list->GetString(index)));
      break;
    case VTYPE_LIST: {
      CefRefPtr<CefListValue> nested = list->GetList(index);
      // The same limit as in the other direction; a missing nested list also becomes null.
      if (depth >= kMaxBridgeListDepth || !nested) {
        array->SetValue(index, CefV8Value::CreateNull());
        break;
      }
      // Created at the nested list's size so that its elements can be set by index.
      CefRefPtr<CefV8Value> nested_array =
          CefV8Value::CreateArray(static_cast<int>(nested->GetSize()));
      CopyListToV8ArrayAt(nested, nested_array, depth + 1);
      array->SetValue(index, nested_array);
      break;
    }
    default:
      array->SetValue(index, CefV8Value::CreateNull());
      break;
  }
}

void CopyListToV8ArrayAt(CefRefPtr<CefListValue> source, CefRefPtr<CefV8Value> target, int depth) {
  if (!source || !target || !target->IsArray()) return;
  int size = static_cast<int>(source->GetSize());
  for (int i = 0; i < size; ++i) SetArrayValueAt(target, i, source, depth);
}

}  // namespace

void CopyV8ArrayToList(CefRefPtr<CefV8Value> source, CefRefPtr<CefListValue> target) {
  CopyV8ArrayToListAt(source, target, 1);
}

void SetListValueFromV8(CefRefPtr<CefListValue> list, int index, CefRefPtr<CefV8Value> value) {
  if (list) SetListValueAt(list, index, value, 1);
}

void CopyListToV8Array(CefRefPtr<CefListValue> source, CefRefPtr<CefV8Value> target) {
  CopyListToV8ArrayAt(source, target, 1);
}

void SetV8ArrayValueFromList(CefRefPtr<CefV8Value> array, int index, CefRefPtr<CefListValue> list) {
  if (array && list) SetArrayValueAt(array, index, list, 1);
}
