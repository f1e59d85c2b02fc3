// Placeholder entry point; the start-up sequence lands with app/.
int main() { return 0; }
