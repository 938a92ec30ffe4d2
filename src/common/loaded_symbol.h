// A function of a library loaded with dlopen, into a pointer of its own type.
#ifndef IRBEAM_LOADED_SYMBOL_H
#define IRBEAM_LOADED_SYMBOL_H

#include <dlfcn.h>

template <typename F>
bool loadedSymbol(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

#endif
