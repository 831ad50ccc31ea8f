# The churn uplift with censoring weights from a Cox model of the censoring
# times, shared by the reference scripts of the churn uplift (sourced from
# the repository root).
#
# G(t- | x) from a Cox model of the censoring times on the covariates X,
# stratified by arm, Breslow ties and Breslow's baseline hazard; a churn
# tied with a censoring leaves first (its time is moved just before the
# censoring's). Returns the AIPW estimate whose outcomes are weighted by it,
# with the arm means as outcome predictions, and its standard error from
# influence values that include the estimation of the censoring model: the
# martingale of every customer's censoring against the weighted churns that
# follow it, and the coefficients' score residuals through coxph's inverse
# information.
cox_ipcw <- function(time, status, treated, X, e, h) {
  n <- length(time)
  X <- as.matrix(X)
  tc <- ifelse(status == 1, time - 1e-7 * max(time), time)
  cens <- 1 - status
  cfit <- coxph(Surv(tc, cens) ~ X + strata(treated), ties = "breslow")
  beta <- coef(cfit)
  r <- exp(drop(X %*% beta))
  coef_y <- ifelse(treated == 1, 1 / e, -1 / (1 - e))
  y <- numeric(n)
  term <- numeric(n)
  Bvec <- numeric(ncol(X))
  # Sums over the customers whose time is at or after (from = TRUE) or after
  # each of the times `at`, within the customers of one arm.
  tail_sum <- function(v, ts, at, strictly) {
    o <- order(ts)
    cum <- c(rev(cumsum(rev(v[o]))), 0)
    cum[findInterval(at, ts[o], left.open = !strictly) + 1]
  }
  for (a in 0:1) {
    idx <- which(treated == a)
    t_a <- tc[idx]
    r_a <- r[idx]
    X_a <- X[idx, , drop = FALSE]
    ct <- sort(unique(t_a[cens[idx] == 1]))
    dc <- tabulate(match(t_a[cens[idx] == 1], ct), length(ct))
    s0 <- tail_sum(r_a, t_a, ct, FALSE)
    s1 <- sapply(seq_len(ncol(X)), function(j) tail_sum(X_a[, j] * r_a, t_a, ct, FALSE))
    s1 <- matrix(s1, nrow = length(ct))
    dH <- dc / s0
    H <- cumsum(dH)
    xbarH <- apply(s1 / s0 * dH, 2, cumsum)
    xbarH <- matrix(xbarH, nrow = length(ct))
    k <- findInterval(t_a, ct, left.open = TRUE)  # censoring times before each time
    Hb <- ifelse(k == 0, 0, H[pmax(k, 1)])
    yi <- ifelse(status[idx] == 1 & time[idx] <= h, exp(Hb * r_a), 0)
    y[idx] <- yi
    w <- coef_y[idx] * yi
    Rg <- tail_sum(w * r_a, t_a, ct, TRUE)
    C <- cumsum(dc * Rg / s0^2)
    own <- match(t_a, ct)
    jump <- ifelse(cens[idx] == 1, Rg[own] / s0[own], 0)
    kk <- findInterval(t_a, ct)  # censoring times at or before each time
    term[idx] <- jump - r_a * ifelse(kk == 0, 0, C[pmax(kk, 1)])
    xb <- xbarH[pmax(k, 1), , drop = FALSE] * (k > 0)
    Bvec <- Bvec + colSums(w * r_a * (X_a * Hb - xb))
  }
  U <- as.matrix(residuals(cfit, type = "score"))
  term <- term + drop(U %*% (cfit$var %*% Bvec))
  m1 <- mean(y[treated == 1])
  m0 <- mean(y[treated == 0])
  psi <- (y - m1) * treated / e + (m1 - m0) - (y - m0) * (1 - treated) / (1 - e) + term
  list(ate = mean(psi), se = sqrt(sum((psi - mean(psi))^2)) / n, beta = unname(beta),
       mean_treated = m1, mean_control = m0)
}
