# The virtual microphone's bundle identifier: the plug-in answers it, and the
# program's installer checks the bundle's signature against it.
set(VALTRIC_DRIVER_BUNDLE_ID "com.varoraorrin.valtric.microphone"
    CACHE STRING "Bundle identifier of the ValtricMicrophone driver")
# The signing team of the program and its driver, and the build's Ed25519 key that signs the
# driver for that team: made in the build folder when the file does not exist. The program
# carries the public key; a release build names the team's own key file.
set(VALTRIC_SIGNING_TEAM "V4R0RA0RRN" CACHE STRING "Signing team of the program and its driver")
set(VALTRIC_DRIVER_SIGNING_KEY "${PROJECT_BINARY_DIR}/driver-signing.key"
    CACHE FILEPATH "The build's Ed25519 key that signs the driver")
set(VALTRIC_DRIVER_KEY_HEADER "${PROJECT_BINARY_DIR}/generated/driver_signing_key.hpp")
