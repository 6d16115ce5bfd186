/*
 * Reads every descendant of a window through UI Automation into plain AutomationElement records.
 * automation_descendants enters a COM apartment and creates the automation client.
 * read_automation_elements asks that client for a true condition, the window's root element and
 * all descendants. read_element copies each element's properties one by one. ComRef, OwnedBstr and
 * ComApartment give up their resource in their destructors, so every early return releases what
 * was acquired so far, in reverse order of declaration.
 */
#include "automation_scan.h"

#include <cwchar>

#include "win32_text.h"

namespace trelmon::detail {
namespace {

// Releases one COM reference when it goes.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (ptr_ != nullptr) ptr_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  // Hands the slot to a COM out-parameter; each ComRef here is filled once, right after it is
  // declared, while it is still null.
  T** out() { return &ptr_; }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Frees a BSTR when it goes.
class OwnedBstr {
 public:
  OwnedBstr() = default;
  ~OwnedBstr() { SysFreeString(value_); }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;

  BSTR* out() { return &value_; }
  // Converts exactly SysStringLen characters, so the text does not stop at an embedded null; a
  // null BSTR gives an empty string.
  std::string text() const { return value_ == nullptr ? std::string() : utf8_from_wide(value_, SysStringLen(value_)); }

 private:
  BSTR value_ = nullptr;
};

// Uninitialises COM only when this thread's initialisation succeeded.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // A thread already in a single-threaded apartment can still use COM.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// Each property is read on its own: a failed read leaves that field as a default record has it and
// does not stop the other reads.
AutomationElement read_element(uia::IUIAutomationElement& element) {
  AutomationElement record;
  int process = 0;
  // The int from UI Automation is converted to unsigned, so its bits are kept as they are.
  if (SUCCEEDED(element.get_CurrentProcessId(&process))) record.process_id = static_cast<std::uint32_t>(process);
  int control_type = 0;
  if (SUCCEEDED(element.get_CurrentControlType(&control_type))) record.control_type = control_type;
  BOOL offscreen = FALSE;
  if (SUCCEEDED(element.get_CurrentIsOffscreen(&offscreen))) record.is_offscreen = offscreen != FALSE;
  OwnedBstr automation_id;
  if (SUCCEEDED(element.get_CurrentAutomationId(automation_id.out()))) record.automation_id = automation_id.text();
  RECT bounds{};
  if (SUCCEEDED(element.get_CurrentBoundingRectangle(&bounds))) {
    record.bounds = Rect{bounds.left, bounds.top, bounds.right, bounds.bottom};
  }
  return record;
}

}  // namespace

std::optional<std::vector<AutomationElement>> read_automation_elements(uia::IUIAutomation& automation, HWND window) {
  ComRef<uia::IUIAutomationCondition> condition;
  if (FAILED(automation.CreateTrueCondition(condition.out())) || !condition) return std::nullopt;
  ComRef<uia::IUIAutomationElement> root;
  if (FAILED(automation.ElementFromHandle(window, root.out())) || !root) return std::nullopt;
  ComRef<uia::IUIAutomationElementArray> found;
  if (FAILED(root->FindAll(uia::kTreeScopeDescendants, condition.get(), found.out())) || !found) return std::nullopt;
  int length = 0;
  if (FAILED(found->get_Length(&length))) return std::nullopt;

  std::vector<AutomationElement> elements;
  // A negative length reserves nothing and the loop below does not run, which gives an empty list.
  elements.reserve(length > 0 ? static_cast<std::size_t>(length) : 0);
  for (int i = 0; i < length; ++i) {
    ComRef<uia::IUIAutomationElement> element;
    // A single element that fails is skipped, so the list can be shorter than length.
    if (FAILED(found->GetElement(i, element.out())) || !element) continue;
    elements.push_back(read_element(*element.get()));
  }
  return elements;
}

std::optional<std::vector<AutomationElement>> automation_descendants(HWND window) {
  const ComApartment apartment;
  if (!apartment.usable()) return std::nullopt;
  // Declared after the apartment: released before COM is uninitialised.
  ComRef<uia::IUIAutomation> automation;
  if (FAILED(CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, uia::kIidIUIAutomation,
                              reinterpret_cast<void**>(automation.out()))) ||
      !automation) {
    return std::nullopt;
  }
  return read_automation_elements(*automation.get(), window);
}

}  // namespace trelmon::detail
