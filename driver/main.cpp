// Entry point of kardel, the IAEA phase-space to dump-file converter.
int main() { return 0; }
