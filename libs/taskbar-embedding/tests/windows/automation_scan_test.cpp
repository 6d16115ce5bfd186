// Reading the task-button elements through the UI Automation interfaces
// declared in src/windows/uia_client.h. Wine has no automation client, so a
// stand-in one answers here: it checks what the walk asks for, and that
// every object it hands out is released again.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "windows/automation_scan.h"

namespace trelmon {
namespace {

// The stand-ins are deleted only through their own Release.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Objects handed out and not yet released.
int g_live = 0;

template <class Interface>
class Counted : public Interface {
 public:
  Counted() { ++g_live; }
  virtual ~Counted() = default;
  // No other interface is given out, so a walk that asks for one gets E_NOINTERFACE with the out
  // pointer cleared.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count after the decrement is returned; at zero the object has already deleted itself and
  // must not be touched again.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      --g_live;
      delete this;
    }
    return left;
  }

 private:
  ULONG refs_ = 1;
};

// Fills an interface slot the walk is not expected to call; any such call answers E_NOTIMPL with
// the listed parameters ignored.
#define NOT_USED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// One element; a property without a value fails to read.
struct ElementData {
  std::optional<int> process_id;
  std::optional<int> control_type;
  std::optional<BOOL> offscreen;
  std::optional<std::wstring> automation_id;  // "" stands for a null BSTR
  std::optional<RECT> bounds;
};

// Answers the five property reads from its ElementData. As the root it also hands out the array it
// was given on FindAll. It holds found_ and expected_condition_ without a reference of its own, so
// their owner has to outlive it.
class FakeElement final : public Counted<uia::IUIAutomationElement> {
 public:
  explicit FakeElement(ElementData data, uia::IUIAutomationElementArray* found = nullptr,
                       uia::IUIAutomationCondition* expected_condition = nullptr)
      : data_(std::move(data)), found_(found), expected_condition_(expected_condition) {}

  // Without an array, as for every element built by FakeArray, FindAll fails. Otherwise the array
  // gets an extra reference for the caller to release, while the owner's reference stays
  // untouched.
  HRESULT STDMETHODCALLTYPE FindAll(int scope, uia::IUIAutomationCondition* condition,
                                    uia::IUIAutomationElementArray** found) override {
    EXPECT_EQ(scope, 4) << "TreeScope_Descendants";
    EXPECT_EQ(condition, expected_condition_);
    if (found_ == nullptr) return E_FAIL;
    found_->AddRef();
    *found = found_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* value) override { return read(data_.process_id, value); }
  HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* value) override { return read(data_.control_type, value); }
  HRESULT STDMETHODCALLTYPE get_CurrentIsOffscreen(BOOL* value) override { return read(data_.offscreen, value); }
  HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* value) override { return read(data_.bounds, value); }
  // An empty stored id succeeds with a null BSTR, so the read works but yields no string. A
  // non-empty id is a fresh SysAllocString that the caller owns and must free.
  HRESULT STDMETHODCALLTYPE get_CurrentAutomationId(BSTR* value) override {
    if (!data_.automation_id) return E_FAIL;
    *value = data_.automation_id->empty() ? nullptr : SysAllocString(data_.automation_id->c_str());
    return S_OK;
  }

  NOT_USED(SetFocus)
  NOT_USED(GetRuntimeId, void**)
  NOT_USED(FindFirst, int, uia::IUIAutomationCondition*, uia::IUIAutomationElement**)
  NOT_USED(FindFirstBuildCache, int, uia::IUIAutomationCondition*, void*, uia::IUIAutomationElement**)
  NOT_USED(FindAllBuildCache, int, uia::IUIAutomationCondition*, void*, uia::IUIAutomationElementArray**)
  NOT_USED(BuildUpdatedCache, void*, uia::IUIAutomationElement**)
  NOT_USED(GetCurrentPropertyValue, int, VARIANT*)
  NOT_USED(GetCurrentPropertyValueEx, int, BOOL, VARIANT*)
  NOT_USED(GetCachedPropertyValue, int, VARIANT*)
  NOT_USED(GetCachedPropertyValueEx, int, BOOL, VARIANT*)
  NOT_USED(GetCurrentPatternAs, int, REFIID, void**)
  NOT_USED(GetCachedPatternAs, int, REFIID, void**)
  NOT_USED(GetCurrentPattern, int, IUnknown**)
  NOT_USED(GetCachedPattern, int, IUnknown**)
  NOT_USED(GetCachedParent, uia::IUIAutomationElement**)
  NOT_USED(GetCachedChildren, uia::IUIAutomationElementArray**)
  NOT_USED(get_CurrentLocalizedControlType, BSTR*)
  NOT_USED(get_CurrentName, BSTR*)
  NOT_USED(get_CurrentAcceleratorKey, BSTR*)
  NOT_USED(get_CurrentAccessKey, BSTR*)
  NOT_USED(get_CurrentHasKeyboardFocus, BOOL*)
  NOT_USED(get_CurrentIsKeyboardFocusable, BOOL*)
  NOT_USED(get_CurrentIsEnabled, BOOL*)
  NOT_USED(get_CurrentClassName, BSTR*)
  NOT_USED(get_CurrentHelpText, BSTR*)
  NOT_USED(get_CurrentCulture, int*)
  NOT_USED(get_CurrentIsControlElement, BOOL*)
  NOT_USED(get_CurrentIsContentElement, BOOL*)
  NOT_USED(get_CurrentIsPassword, BOOL*)
  NOT_USED(get_CurrentNativeWindowHandle, void**)
  NOT_USED(get_CurrentItemType, BSTR*)
  NOT_USED(get_CurrentOrientation, int*)
  NOT_USED(get_CurrentFrameworkId, BSTR*)
  NOT_USED(get_CurrentIsRequiredForForm, BOOL*)
  NOT_USED(get_CurrentItemStatus, BSTR*)

 private:
  // An absent value fails with E_FAIL and leaves the out parameter as it was; a present one is
  // copied out.
  template <class T>
  static HRESULT read(const std::optional<T>& from, T* to) {
    if (!from) return E_FAIL;
    *to = *from;
    return S_OK;
  }

  ElementData data_;
  uia::IUIAutomationElementArray* found_;
  uia::IUIAutomationCondition* expected_condition_;
};

// Elements by index; a null slot fails to be fetched.
class FakeArray final : public Counted<uia::IUIAutomationElementArray> {
 public:
  // An ElementData with no field set becomes a null slot, so ElementData{} in a test is an element
  // that cannot be fetched. One with any field set becomes a FakeElement whose first reference
  // belongs to the array.
  explicit FakeArray(std::vector<ElementData> elements) {
    for (auto& data : elements) {
      elements_.push_back(data.process_id || data.control_type || data.offscreen || data.automation_id || data.bounds
                              ? new FakeElement(std::move(data))
                              : nullptr);
    }
  }
  // Drops only the array's own references; an element the caller still holds lives on until the
  // caller releases it.
  ~FakeArray() override {
    for (FakeElement* element : elements_) {
      if (element != nullptr) element->Release();
    }
  }
  HRESULT STDMETHODCALLTYPE get_Length(int* length) override {
    *length = static_cast<int>(elements_.size());
    return S_OK;
  }
  // at() throws std::out_of_range for an index past get_Length instead of reading past the vector.
  HRESULT STDMETHODCALLTYPE GetElement(int index, uia::IUIAutomationElement** element) override {
    FakeElement* found = elements_.at(static_cast<std::size_t>(index));
    if (found == nullptr) return E_FAIL;
    found->AddRef();
    *element = found;
    return S_OK;
  }

 private:
  std::vector<FakeElement*> elements_;
};

class FakeCondition final : public Counted<uia::IUIAutomationCondition> {};

// Owns one condition and one array from construction to destruction. CreateTrueCondition and
// ElementFromHandle hand out extra references to them. This lets the root's FindAll check that the
// walk passed exactly the condition it created.
class FakeAutomation final : public Counted<uia::IUIAutomation> {
 public:
  FakeAutomation(HWND window, std::vector<ElementData> elements)
      : window_(window), condition_(new FakeCondition()), array_(new FakeArray(std::move(elements))) {}
  ~FakeAutomation() override {
    condition_->Release();
    array_->Release();
  }

  // When set, ElementFromHandle fails, so a test can check that a root that cannot be found makes
  // the whole read fail.
  bool fail_root = false;

  HRESULT STDMETHODCALLTYPE CreateTrueCondition(uia::IUIAutomationCondition** condition) override {
    condition_->AddRef();
    *condition = condition_;
    return S_OK;
  }
  // Checks that the walk asks for the taskbar it was given. The new root starts with one reference
  // for the caller and points at the shared array and condition.
  HRESULT STDMETHODCALLTYPE ElementFromHandle(void* hwnd, uia::IUIAutomationElement** element) override {
    EXPECT_EQ(hwnd, window_);
    if (fail_root) return E_FAIL;
    *element = new FakeElement({}, array_, condition_);
    return S_OK;
  }

  NOT_USED(CompareElements, uia::IUIAutomationElement*, uia::IUIAutomationElement*, BOOL*)
  NOT_USED(CompareRuntimeIds, void*, void*, BOOL*)
  NOT_USED(GetRootElement, uia::IUIAutomationElement**)
  NOT_USED(ElementFromPoint, POINT, uia::IUIAutomationElement**)
  NOT_USED(GetFocusedElement, uia::IUIAutomationElement**)
  NOT_USED(GetRootElementBuildCache, void*, uia::IUIAutomationElement**)
  NOT_USED(ElementFromHandleBuildCache, void*, void*, uia::IUIAutomationElement**)
  NOT_USED(ElementFromPointBuildCache, POINT, void*, uia::IUIAutomationElement**)
  NOT_USED(GetFocusedElementBuildCache, void*, uia::IUIAutomationElement**)
  NOT_USED(CreateTreeWalker, uia::IUIAutomationCondition*, void**)
  NOT_USED(get_ControlViewWalker, void**)
  NOT_USED(get_ContentViewWalker, void**)
  NOT_USED(get_RawViewWalker, void**)
  NOT_USED(get_RawViewCondition, uia::IUIAutomationCondition**)
  NOT_USED(get_ControlViewCondition, uia::IUIAutomationCondition**)
  NOT_USED(get_ContentViewCondition, uia::IUIAutomationCondition**)
  NOT_USED(CreateCacheRequest, void**)

 private:
  HWND window_;
  FakeCondition* condition_;
  FakeArray* array_;
};

// The five slots include one null slot, so four elements come back. They keep their order, which
// is why the elements after the null slot sit one index lower than their slot.
TEST(AutomationScan, ReadsEveryElementItCanFetchAndReleasesWhatItWasGiven) {
  HWND taskbar = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
  // The count is taken relative to its value here, not assumed to be zero.
  const int live_before = g_live;
  {
    ElementData full{4242, 50000, FALSE, L"Appid: Größe", RECT{60, 780, 242, 800}};
    ElementData start{4242, 50000, FALSE, L"StartButton", RECT{0, 780, 58, 800}};
    // Each missing property should come back as an empty optional on its own, without dropping the
    // element or its other properties.
    ElementData unreadable{std::nullopt, 50000, std::nullopt, std::nullopt, RECT{1, 2, 3, 4}};
    ElementData null_id{7, 50033, TRUE, L"", std::nullopt};
    auto* automation = new FakeAutomation(taskbar, {full, ElementData{}, start, unreadable, null_id});

    const auto elements = detail::read_automation_elements(*automation, taskbar);
    ASSERT_TRUE(elements.has_value());
    ASSERT_EQ(elements->size(), 4u) << "the element that cannot be fetched is left out";

    const AutomationElement& first = (*elements)[0];
    EXPECT_EQ(first.process_id, 4242u);
    EXPECT_EQ(first.control_type, 50000);
    EXPECT_EQ(first.is_offscreen, false);
    EXPECT_EQ(first.automation_id, "Appid: Gr\xC3\xB6\xC3\x9F" "e");
    EXPECT_EQ(first.bounds, (Rect{60, 780, 242, 800}));
    EXPECT_EQ((*elements)[1].automation_id, "StartButton");

    const AutomationElement& partial = (*elements)[2];
    EXPECT_FALSE(partial.process_id.has_value());
    EXPECT_EQ(partial.control_type, 50000);
    EXPECT_FALSE(partial.is_offscreen.has_value());
    EXPECT_FALSE(partial.automation_id.has_value());
    EXPECT_EQ(partial.bounds, (Rect{1, 2, 3, 4}));

    const AutomationElement& last = (*elements)[3];
    EXPECT_EQ(last.automation_id, "") << "a null automation id reads as empty";
    EXPECT_EQ(last.is_offscreen, true);
    EXPECT_FALSE(last.bounds.has_value());

    // The same automation object is reused for the failing read. The single Release then drops the
    // test's reference, and the destructor releases the condition and the array, which in turn
    // releases its elements. g_live returns to its start value only if the walk released
    // everything it was given in both reads.
    automation->fail_root = true;
    EXPECT_FALSE(detail::read_automation_elements(*automation, taskbar).has_value());
    automation->Release();
  }
  // The braces end the ElementData locals before the count is compared.
  EXPECT_EQ(g_live, live_before) << "an automation object was not released";
}

TEST(AutomationScan, WithoutAnAutomationClientThereIsNothingToRead) {
  // Wine registers no CUIAutomation class; on Windows the taskbar has
  // elements.
  const auto elements = detail::automation_descendants(FindWindowW(L"Shell_TrayWnd", nullptr));
  // A value means an automation client is present; this test only covers its absence, so it skips
  // rather than fails.
  if (elements) {
    GTEST_SKIP() << "this system has a UI Automation client (" << elements->size() << " elements)";
  }
  SUCCEED();
}

}  // namespace
}  // namespace trelmon
