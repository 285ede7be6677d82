// Process entry: calls the application's run routine and nothing else.
int tarvelin_run(int argc, char** argv);

int main(int argc, char** argv) { return tarvelin_run(argc, argv); }
