/*
 * Parses arbitrary bytes as saved variables, walks the resulting tree to check its structural
 * rules, and returns the first rule broken. The walk uses an explicit stack of pending nodes, each
 * paired with the table that holds it and a flag for whether it is a key. Because of that stack,
 * deeply nested input cannot exhaust the checker's own call stack. LLVMFuzzerTestOneInput turns
 * any reported fault into an abort, so the fuzzer keeps the input.
 */
#include "tests/fuzz/lua_saved_variables_fuzzer.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "addons/lua_saved_variables.h"

namespace fuzz {

std::string CheckLuaSavedVariables(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto document = std::make_unique<CLuaSavedVariables>();
  document->Parse(input);

  struct Pending {
    const LuaNode* node;
    const LuaNode* holder;  // the table holding the entry; null at the top level
    bool is_key;
  };
  std::vector<Pending> pending;
  auto push_entries = [&pending](const std::vector<LuaEntry>& entries, const LuaNode* holder) {
    for (const LuaEntry& entry : entries) {
      pending.push_back({entry.key.get(), holder, true});
      pending.push_back({entry.value.get(), holder, false});
    }
  };
  push_entries(document->entries(), nullptr);

  std::string fault;
  // The walk stops at the first fault, and any entries still pending are left unchecked.
  while (!pending.empty() && fault.empty()) {
    const Pending item = pending.back();
    pending.pop_back();
    const LuaNode* node = item.node;
    // The null check comes first so that later tests can dereference node. The kind range check
    // comes before any test that relies on kind.
    if (!node) {
      fault = "null node";
    } else if (node->kind < LuaNode::kInteger || node->kind > LuaNode::kTable) {
      fault = "kind out of range";
    } else if (item.is_key && node->kind == LuaNode::kTable) {
      fault = "table as key";
    } else if (node->kind != LuaNode::kTable && !node->entries.empty()) {
      fault = "entries outside a table";
    } else if (node->kind != LuaNode::kTable && node->parent) {
      fault = "parent outside a table";
    } else if (node->kind == LuaNode::kTable && node->parent != item.holder) {
      fault = "table's parent is not the table holding it";
    } else if (node->kind == LuaNode::kString && input.find(node->string) == input.npos) {
      fault = "string bytes not in the input";
    } else if (node->kind == LuaNode::kTable) {
      // Only a table that passed every check has its entries pushed, with itself as their holder,
      // so each child's parent is compared against it.
      push_entries(node->entries, node);
    }
  }
  const LuaNode* current = document->current_table();
  if (fault.empty() && current && current->kind != LuaNode::kTable) {
    fault = "current table is not a table";
  }
  // Freeing the tree inside the check makes its destruction part of every run, not only its
  // construction.
  document.reset();
  return fault;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = fuzz::CheckLuaSavedVariables(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "saved-variables reader: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
