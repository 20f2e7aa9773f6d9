// Nothing of its own: the target that precompiles GoogleTest's headers for the test binaries
// needs one source to compile them with.
