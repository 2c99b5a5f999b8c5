// trackplayer: plays its embedded tracker module until ESC.
int main() { return 0; }
