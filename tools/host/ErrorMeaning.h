#pragma once
// What an error code of the library means, for people reading a host's output.
const char* ErrorMeaning(int code);
