// Placeholder until the comparison lands.
int main() { return 77; }
