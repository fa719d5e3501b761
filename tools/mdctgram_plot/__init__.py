"""mdctgram-plot: a labelled picture of any recording, every row made by mdctgram."""
