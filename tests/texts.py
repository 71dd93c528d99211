"""The documentation texts the module shows, word for word, shared by the tests that check them."""

COMPRESSOR_DOC = (
    "LZMACompressor(format=FORMAT_XZ, check=-1, preset=None, filters=None)\n\n"
    "Create a compressor object for compressing data incrementally.\n\n"
    "format specifies the container format to use for the output. This can\n"
    "be FORMAT_XZ (default), FORMAT_ALONE, or FORMAT_RAW.\n\n"
    "check specifies the integrity check to use. For FORMAT_XZ, the default\n"
    "is CHECK_CRC64. FORMAT_ALONE and FORMAT_RAW do not support integrity\n"
    "checks; for these formats, check must be omitted, or be CHECK_NONE.\n\n"
    "The settings used by the compressor can be specified either as a\n"
    "preset compression level (with the 'preset' argument), or in detail\n"
    "as a custom filter chain (with the 'filters' argument). For FORMAT_XZ\n"
    "and FORMAT_ALONE, the default is to use the PRESET_DEFAULT preset\n"
    "level. For FORMAT_RAW, the caller must always specify a filter chain;\n"
    "the raw compressor does not support preset compression levels.\n\n"
    "preset (if provided) should be an integer in the range 0-9, optionally\n"
    "OR-ed with the constant PRESET_EXTREME.\n\n"
    "filters (if provided) should be a sequence of dicts. Each dict should\n"
    "have an entry for \"id\" indicating the ID of the filter, plus\n"
    "additional entries for options to the filter.\n\n"
    "For one-shot compression, use the compress() function instead.\n")

DECOMPRESSOR_DOC = (
    "Create a decompressor object for decompressing data incrementally.\n\n"
    "  format\n"
    "    Specifies the container format of the input stream.  If this is\n"
    "    FORMAT_AUTO (the default), the decompressor will automatically detect\n"
    "    whether the input is FORMAT_XZ or FORMAT_ALONE.  Streams created with\n"
    "    FORMAT_RAW cannot be autodetected.\n"
    "  memlimit\n"
    "    Limit the amount of memory used by the decompressor.  This will cause\n"
    "    decompression to fail if the input cannot be decompressed within the\n"
    "    given limit.\n"
    "  filters\n"
    "    A custom filter chain.  This argument is required for FORMAT_RAW, and\n"
    "    not accepted with any other format.  When provided, this should be a\n"
    "    sequence of dicts, each indicating the ID and options for a single\n"
    "    filter.\n\n"
    "For one-shot decompression, use the decompress() function instead.")

DOCS = {
    "is_check_supported": "Test whether the given integrity check is supported.\n\n"
                          "Always returns True for CHECK_NONE and CHECK_CRC32.",
    "_encode_filter_properties": "Return a bytes object encoding the options (properties) of the filter "
                                 "specified by *filter* (a dict).\n\n"
                                 "The result does not include the filter ID itself, only the options.",
    "LZMACompressor": COMPRESSOR_DOC,
    "LZMACompressor.compress": "Provide data to the compressor object.\n\n"
                               "Returns a chunk of compressed data if possible, or b'' otherwise.\n\n"
                               "When you have finished providing data to the compressor, call the\n"
                               "flush() method to finish the compression process.",
    "LZMACompressor.flush": "Finish the compression process.\n\n"
                            "Returns the compressed data left in internal buffers.\n\n"
                            "The compressor object may not be used after this method is called.",
    "LZMADecompressor": DECOMPRESSOR_DOC,
    "LZMADecompressor.decompress": (
        "Decompress *data*, returning uncompressed data as bytes.\n\n"
        "If *max_length* is nonnegative, returns at most *max_length* bytes of\n"
        "decompressed data. If this limit is reached and further output can be\n"
        "produced, *self.needs_input* will be set to ``False``. In this case, the next\n"
        "call to *decompress()* may provide *data* as b'' to obtain more of the output.\n\n"
        "If all of the input data was decompressed and returned (either because this\n"
        "was less than *max_length* bytes, or because *max_length* was negative),\n"
        "*self.needs_input* will be set to True.\n\n"
        "Attempting to decompress data after the end of stream is reached raises an\n"
        "EOFError.  Any data found after the end of the stream is ignored and saved in\n"
        "the unused_data attribute."),
    "LZMADecompressor.check": "ID of the integrity check used by the input stream.",
    "LZMADecompressor.eof": "True if the end-of-stream marker has been reached.",
    "LZMADecompressor.needs_input": "True if more input is needed before more decompressed data can be produced.",
    "LZMADecompressor.unused_data": "Data found after the end of the compressed stream.",
    "LZMAError": "Call to liblzma failed.",
}

