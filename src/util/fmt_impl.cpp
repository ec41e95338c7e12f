// The one translation unit that compiles the formatting library's
// implementation into the program, instead of linking its shared build: the
// shared library needs the shared C++ runtime, and loading and relocating
// that runtime was a large share of the program's start-up (a bare
// `vexil --version` went from 4.7 to 3.5 ms of CPU without it). A command
// per chip pays its start-up once per chip.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template locale_ref::locale_ref(const std::locale& loc);
template auto locale_ref::get<std::locale>() const -> std::locale;
template auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl(locale_ref) -> char;
template void buffer<char>::append(const char*, const char*);

}  // namespace detail
FMT_END_NAMESPACE
