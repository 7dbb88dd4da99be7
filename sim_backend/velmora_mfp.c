/* replaced by the backend implementation */
int velmora_mfp_placeholder(void) { return 0; }
