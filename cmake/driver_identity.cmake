# The virtual microphone's bundle identifier: the plug-in answers it, and the
# program's installer checks the bundle's signature against it.
set(VALTRIC_DRIVER_BUNDLE_ID "com.varoraorrin.valtric.microphone"
    CACHE STRING "Bundle identifier of the ValtricMicrophone driver")
