// The few UI Automation client interfaces the task-button scan uses,
// declared here because the mingw-w64 headers of this toolchain carry only
// a stub of them. Each interface lists its methods in the order of its
// published interface definition (the vtable order), up to the last one
// this program calls; methods that are never called keep their slot with
// loosely typed parameters. Nothing here may be reordered.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

// COM interfaces have no destructor in their vtable; they are released,
// never deleted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace trelmon::uia {

// CUIAutomation and IUIAutomation.
inline constexpr GUID kClsidCUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// Interface id passed with kClsidCUIAutomation to CoCreateInstance to get the IUIAutomation
// pointer.
inline constexpr GUID kIidIUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};

// TreeScope_Descendants.
inline constexpr int kTreeScopeDescendants = 4;

// Declared ahead because IUIAutomationElementArray hands out elements before the element interface
// is defined.
struct IUIAutomationElement;

// No methods of its own: only handed back to FindAll.
struct IUIAutomationCondition : public IUnknown {};

// Two slots follow IUnknown's three: read_automation_elements calls get_Length, then GetElement
// once per index.
struct IUIAutomationElementArray : public IUnknown {
  // STDMETHODCALLTYPE on each method keeps the COM calling convention that the implementation
  // expects on 32-bit builds.
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  // The index runs from 0 to length minus 1; the element comes back holding a reference that the
  // caller releases.
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationElement** element) = 0;
};

// Declared up to get_CurrentBoundingRectangle, the last slot read_element uses. Calls go through a
// slot number fixed by position, so inserting, removing or moving one method shifts every later
// one onto the wrong function.
struct IUIAutomationElement : public IUnknown {
  // Never called, yet it must stay: it fixes the slot of every method below it.
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  // Parameter types play no part in slot positions; a method declared with void** must get its
  // real types before any code calls it.
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(void** runtime_id) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, IUIAutomationCondition* condition,
                                              IUIAutomationElement** found) = 0;
  // The only search used: read_automation_elements passes kTreeScopeDescendants and a true
  // condition.
  virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUIAutomationCondition* condition,
                                            IUIAutomationElementArray** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int scope, IUIAutomationCondition* condition,
                                                        void* cache_request, IUIAutomationElement** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int scope, IUIAutomationCondition* condition,
                                                      void* cache_request, IUIAutomationElementArray** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(void* cache_request, IUIAutomationElement** updated) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property_id, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int property_id, BOOL ignore_default,
                                                              VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int property_id, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int property_id, BOOL ignore_default,
                                                             VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern_id, REFIID riid, void** pattern) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs(int pattern_id, REFIID riid, void** pattern) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(int pattern_id, IUnknown** pattern) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPattern(int pattern_id, IUnknown** pattern) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedParent(IUIAutomationElement** parent) = 0;
  // Returns an IUIAutomationElementArray, the same array type that FindAll fills.
  virtual HRESULT STDMETHODCALLTYPE GetCachedChildren(IUIAutomationElementArray** children) = 0;
  // The process id arrives as an int; read_element casts it to std::uint32_t.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentLocalizedControlType(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAcceleratorKey(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAccessKey(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsKeyboardFocusable(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* value) = 0;
  // Fills a BSTR that the caller frees; read_element wraps it in OwnedBstr.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAutomationId(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentClassName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHelpText(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentCulture(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsControlElement(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsContentElement(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentNativeWindowHandle(void** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentItemType(BSTR* value) = 0;
  // BOOL, not bool: read_element compares it with FALSE.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsOffscreen(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentOrientation(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentFrameworkId(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsRequiredForForm(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentItemStatus(BSTR* value) = 0;
  // read_element copies the result field by field into Rect. Nothing after this slot is declared,
  // so a newer method must be added below it in published order.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* value) = 0;
};

// Declared up to CreateTrueCondition; apart from IUnknown's Release, the scan uses only
// ElementFromHandle and CreateTrueCondition.
struct IUIAutomation : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements(IUIAutomationElement* a, IUIAutomationElement* b,
                                                    BOOL* same) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(void* a, void* b, BOOL* same) = 0;
  // Uncalled; the walk starts from ElementFromHandle, not from the desktop root.
  virtual HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement** root) = 0;
  // The window is taken as void*, so an HWND converts implicitly at the call in
  // read_automation_elements.
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(void* hwnd, IUIAutomationElement** element) = 0;
  // POINT is passed by value in an uncalled method: only its slot matters here.
  virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT point, IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache(void* cache_request, IUIAutomationElement** root) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache(void* hwnd, void* cache_request,
                                                                IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache(POINT point, void* cache_request,
                                                               IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(void* cache_request,
                                                                IUIAutomationElement** element) = 0;
  // Uncalled; walkers are typed void** because no walker interface is declared.
  virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker(IUIAutomationCondition* condition, void** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker(void** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewWalker(void** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(void** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewCondition(IUIAutomationCondition** condition) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewCondition(IUIAutomationCondition** condition) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewCondition(IUIAutomationCondition** condition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCacheRequest(void** cache_request) = 0;
  // Returns a condition that every element meets, so FindAll with it yields all descendants.
  virtual HRESULT STDMETHODCALLTYPE CreateTrueCondition(IUIAutomationCondition** condition) = 0;
};

}  // namespace trelmon::uia

#pragma GCC diagnostic pop
