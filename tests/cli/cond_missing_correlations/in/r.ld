1 nan 0.1 0.0 nan 0.1
nan 1 0.1 0.1 nan 0.0
0.1 0.1 1 0.3 nan 0.1
0.0 0.1 0.3 1 nan 0.2
nan nan nan nan nan nan
0.1 0.0 0.1 0.2 nan 1
