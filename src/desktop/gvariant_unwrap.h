// D-Bus values often come wrapped in variants, sometimes more than once (a
// property's value in PropertiesChanged, the portal's Read answer).
#pragma once

#include <glib.h>

namespace meterlo::desktop {

// The value inside any variants around `value`, as a new reference; nullptr
// for nullptr.
inline GVariant* unwrap_variants(GVariant* value) {
  if (value == nullptr) return nullptr;
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  return v;
}

}  // namespace meterlo::desktop
