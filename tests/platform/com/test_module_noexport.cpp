// A loadable module that is no in-process server: it has no DllGetClassObject.
extern "C" int ComTestModuleMarker() {
    return 42;
}
